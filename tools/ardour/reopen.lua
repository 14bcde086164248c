-- The state round trip: reopens the "sum" snapshot that setup.lua saved, checks that Ardour
-- shows the values set before the save, and saves it again as "sum-reopened" so that the
-- driver can compare the plug-in's stored state before and after.
-- ardour7-lua reopen.lua SESSION_DIR vst3|lv2 SCRIPT_DIR
local dir, fmt, scripts = arg[1], arg[2], arg[3]
dofile(scripts .. "/common.lua")

if not load_session(dir, "sum") then
	print("FAIL reopen: could not load the snapshot 'sum' of " .. dir)
	return
end

local proc = C.colvane(Session:route_by_name("Amp"))
if not proc then
	print("FAIL reopen: no Colvane on the Amp track after reopening")
	close_session()
	return
end
local want = {}
for k, v in pairs(C.correction) do want[k] = v end
for k, v in pairs(C.roundTrip) do want[k] = v end
-- Give the plug-in the cycles it needs to tell the host what it restored: the VST3's values
-- are awaited (a minute of audio at most, which only a plug-in that restored something
-- else runs out); the LV2's never reach Ardour's controls.
local ctrls = C.controls(proc, fmt)
C.cycles(24000)
if fmt == "vst3" then
	for _ = 1, 600 do
		if C.compare(ctrls, fmt, want, "reopened", true) == 0 then break end
		C.cycles(4800)
	end
end
local bad = C.compare(ctrls, fmt, want, "reopened")
if fmt == "vst3" then
	C.check("values-after-reopen", bad == 0, bad == 0 and "the 22 values are back" or (bad .. " of 22 values differ"))
else
	-- The driver compares the plug-in's stored state instead, and the "sum" export shows
	-- the restored correction at work.
	print("  (not checked for the LV2: " .. C.lv2Note .. ")")
end

Session:save_state("sum-reopened", false, false, false, false, false)
close_session()
print("REOPEN DONE")
