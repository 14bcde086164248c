-- Puts Colvane on the "Amp" track of the recorded session, feeds its side-chain from the
-- "DI" track as a user does, checks what Ardour made of it, and saves one snapshot per
-- export: "listen", "aligned", "mix" and "sum".
-- ardour7-lua setup.lua SESSION_DIR SESSION_NAME vst3|lv2 SCRIPT_DIR
--
-- Every snapshot sends the Amp track's first channel to the master's left input and the Ref
-- track's (the uncorrected DI) to its right input, panners bypassed, so each export holds
-- the plug-in's output on the left and the DI as Ardour plays it on the right.
local dir, name, fmt, scripts = arg[1], arg[2], arg[3], arg[4]
dofile(scripts .. "/common.lua")

if not load_session(dir, name) then
	print("FAIL setup: could not load " .. dir)
	return
end

local function stop(msg)
	print("FAIL setup: " .. msg)
	close_session()
	error(msg)
end

local di, amp, ref = Session:route_by_name("DI"), Session:route_by_name("Amp"), Session:route_by_name("Ref")
local master = Session:master_out()
if di:isnil() or amp:isnil() or ref:isnil() or master:isnil() then stop("the recorded session lacks a track") end

local proc = C.plugin(fmt)
if not proc or proc:isnil() then stop("Ardour does not list the " .. fmt .. " of Colvane") end
if amp:add_processor_by_index(proc, 0, nil, true) ~= 0 then stop("Ardour refused Colvane on the Amp track") end
local pi = proc:to_plugininsert()

-- 5 (first half): a fresh instance shows the plug-in's defaults.
local ctrls = C.controls(proc, fmt)
local freshBad = C.compare(ctrls, fmt, {}, "fresh instance")

-- 1: the side-chain. Ardour 7.3 makes no side-chain input by itself when a plug-in is
-- inserted from a script; the pin dialog's side-chain button does it (Route::add_sidechain),
-- then the side-chain input is fed from the DI track by a pre-fader send, as the dialog's
-- source menu makes it. Ardour's automatic pin mapping does the rest.
local made = pi:has_sidechain()
if not made then
	if not amp:add_sidechain(proc) then stop("Ardour could not add a side-chain input") end
end
local sc = pi:sidechain_input()
if sc:isnil() then stop("the insert has no side-chain input") end

local send = ARDOUR.LuaAPI.new_send(Session, di, di:amp()):to_send()
if send:isnil() then stop("could not add a send to the DI track") end
send:set_remove_on_disconnect(true)
local so = send:output()
local nsc, nso = sc:n_ports():n_audio(), so:n_ports():n_audio()
for i = 0, nso - 1 do
	so:audio(i):connect(sc:audio(math.min(i, nsc - 1)):name())
end

local audio = ARDOUR.DataType("audio")
local trackChannels = amp:n_inputs():n_audio()
local scPins, connected, pinText = 0, 0, {}
local map = pi:input_map(0)
local pins = pi:natural_input_streams():n_audio()
for pin = 0, pins - 1 do
	local d = pi:plugin(0):describe_io_port(audio, true, pin)
	local from = map:get(audio, pin)
	local fromText = from == 4294967295 and "-" or tostring(from)
	pinText[#pinText + 1] = string.format("pin %d (%s%s) <- buffer %s", pin, d.name, d.is_sidechain and ", side-chain" or "", fromText)
	if d.is_sidechain then scPins = scPins + 1 end
end
-- Colvane's pins 0-1 are the amp, 2-3 the DI: the side-chain's buffers come after the
-- track's own channels.
local mapOk = pins == 4
for pin = 0, pins - 1 do
	local from = map:get(audio, pin)
	if pin < 2 and from ~= pin then mapOk = false end
	if pin >= 2 and not (from ~= 4294967295 and from >= trackChannels) then mapOk = false end
end
for i = 0, nsc - 1 do
	for j = 0, nso - 1 do
		if sc:audio(i):connected_to(so:audio(j):name()) then connected = connected + 1; break end
	end
end
print("  side-chain: Ardour " .. (made and "made" or "did not make") .. " the input by itself; "
	.. nsc .. " side-chain port(s), " .. connected .. " fed by the DI track's send; the plug-in declares "
	.. scPins .. " side-chain pin(s)")
print("  pin map: " .. table.concat(pinText, "; "))
C.check("sidechain-connected", nsc == 2 and connected == nsc and scPins == 2 and mapOk,
	nsc == 2 and connected == nsc and scPins == 2 and mapOk and "DI track -> send -> side-chain input -> pins 2-3"
	or (scPins == 0 and "the plug-in declares no side-chain pin, so Ardour's pin mapping leaves its DI inputs unfed"
		or "the DI track does not reach pins 2-3"))

-- 3 (first half): the reported latency.
local lat = proc:signal_latency()
print("  latency: Colvane reports " .. lat .. " samples, the Amp track " .. amp:signal_latency() .. " samples")
C.check("latency-reported", lat == 960, lat .. " samples (expected 960, 20 ms at 48 kHz)")

-- Routing of the exports.
for _, r in ipairs({ di, amp, ref }) do
	if not r:panner_shell():isnil() then r:panner_shell():set_bypassed(true) end
end
local function feed(r, channel)
	r:output():disconnect_all(nil)
	if channel then r:output():audio(0):connect(master:input():audio(channel):name()) end
end

local function apply(values)
	for id, v in pairs(values) do
		if not C.set(ctrls, fmt, id, v) then stop("no control for " .. id) end
	end
end

-- Saved once the engine has run the controls just set through a few cycles, to the plug-in.
local function snapshot(snap)
	C.cycles(9600)
	Session:save_state(snap, false, false, false, false, false)
end

-- "listen": the plug-in plays the DI it receives.
feed(amp, 0); feed(ref, 1); feed(di, nil)
apply({ outmode = 2 })
snapshot("listen")

-- "aligned": the amp through the neutral correction, against the DI.
apply({ outmode = 0 })
snapshot("aligned")

-- "mix": the hand-set correction, and the plug-in's own mix of amp and DI.
apply(C.correction)
apply({ outmode = 1 })
snapshot("mix")

-- "sum": the corrected amp summed with the DI track by Ardour; it also holds the round trip.
apply(C.correction)
apply(C.roundTrip)
feed(di, 0)
snapshot("sum")

local want = {}
for k, v in pairs(C.correction) do want[k] = v end
for k, v in pairs(C.roundTrip) do want[k] = v end
local setBad = C.compare(ctrls, fmt, want, "after setting")
if fmt == "vst3" then
	-- Ardour reads these from the plug-in's controller.
	C.check("values-at-instantiation", freshBad == 0, freshBad == 0 and "the 22 defaults"
		or (freshBad .. " of 22 parameters differ from the plug-in's defaults"))
	C.check("values-set", setBad == 0, setBad == 0 and "the plug-in shows the 22 values set" or (setBad .. " values differ"))
else
	print("  (not checked for the LV2: " .. C.lv2Note .. ")")
end

close_session()
print("SETUP DONE")
