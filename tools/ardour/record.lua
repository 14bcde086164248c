-- Creates the test session and records the placeholder regions that the driver then
-- overwrites with generated audio (headless Ardour cannot import files).
-- ardour7-lua record.lua SESSION_DIR SESSION_NAME SECONDS SCRIPT_DIR
-- Three stereo tracks, as a user would make them in the add-track dialog (strict I/O, its
-- default): "DI", "Amp" (which will carry Colvane) and "Ref" (an uncorrected copy of the
-- DI, the timing reference on the second master channel).
local dir, name, seconds, scripts = arg[1], arg[2], tonumber(arg[3]), arg[4]
dofile(scripts .. "/common.lua")

-- The driver looks for the closing "RECORDED": any failure stops the script before it.
local function fail(msg)
	print("FAIL record: " .. msg)
	close_session()
	error(msg)
end

if not create_session(dir, name, 48000) then
	print("FAIL record: could not create the session in " .. dir)
	return
end
if Session:nominal_sample_rate() ~= 48000 then fail("the session runs at " .. Session:nominal_sample_rate() .. " Hz") end

for _, n in ipairs({ "DI", "Amp", "Ref" }) do
	local tl = Session:new_audio_track(2, 2, nil, 1, n, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tl:size() ~= 1 then fail("could not add the track " .. n) end
	for t in tl:iter() do
		t:set_strict_io(true)
		t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
	end
end

-- The take is counted in the engine's samples, and the stop awaited until every track
-- holds its region (two minutes at most, which only a take that never ends runs out).
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
C.cycles(seconds * 48000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
local function taken()
	if Session:transport_rolling() then return false end
	for r in Session:get_tracks():iter() do
		if r:to_track():playlist():region_list():size() == 0 then return false end
	end
	return true
end
for _ = 1, 1200 do
	if taken() then break end
	sleep(0.1)
end

for r in Session:get_tracks():iter() do
	local t = r:to_track()
	t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
	local count = 0
	for reg in t:playlist():region_list():iter() do
		count = count + 1
		local ar = reg:to_audioregion()
		for c = 0, ar:n_channels() - 1 do
			print("SOURCE " .. t:name() .. " " .. ar:source(c):to_filesource():path())
		end
	end
	if count ~= 1 then fail(t:name() .. " recorded " .. count .. " regions") end
end

Session:save_state("", false, false, false, false, false)
close_session()
print("RECORDED")
