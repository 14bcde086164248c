-- Builds a saved Ardour session for the export crash-rate check (see crash-rate.sh).
-- usage: ardour7-lua make_session.lua <session-dir> <name> <none|vst3|lv2>
-- Two stereo tracks, "Amp" and "DI", record 5 s of the Dummy backend's pink noise
-- (headless Ardour cannot import audio). With vst3 or lv2, Colvane sits on the amp
-- track and a send from the DI track feeds its side-chain.
local dir, name, kind = arg[1], arg[2], arg[3]
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
be:set_device_name ("Pink Noise")
be:set_sample_rate (48000)
be:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "the Dummy backend did not start")
assert (create_session (dir, name, 48000), "no session")

local amp = Session:new_audio_track (2, 2, nil, 1, "Amp", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local di = Session:new_audio_track (2, 2, nil, 1, "DI", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()

if kind ~= "none" then
  local p
  if kind == "vst3" then
    p = ARDOUR.LuaAPI.new_plugin (Session, "Colvane", ARDOUR.PluginType.VST3, "")
  else
    p = ARDOUR.LuaAPI.new_plugin (Session, "https://colvane.invalid/plugins/colvane", ARDOUR.PluginType.LV2, "")
  end
  assert (not p:isnil (), "Colvane not found")
  amp:add_processor_by_index (p, 0, nil, true)
  local pi = p:to_plugininsert ()
  if pi:sidechain_input ():isnil () then amp:add_sidechain (p) end
  local send = ARDOUR.LuaAPI.new_send (Session, di, di:amp ()):to_send ()
  send:set_remove_on_disconnect (true)
  local src, dst = send:output (), pi:sidechain_input ()
  while dst:n_ports ():n_audio () < 2 do dst:add_port ("", nil, ARDOUR.DataType ("audio")) end
  for i = 0, 1 do src:nth (i):connect (dst:nth (i):name ()) end
end

for t in Session:get_tracks ():iter () do
  t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
end
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
sleep (5)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep (1)
for t in Session:get_tracks ():iter () do
  t:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
end
Session:save_state ("", false, false, false, false, false)
close_session ()
