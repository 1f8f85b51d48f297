-- ardour7-lua render.lua, driven by the environment; one render per run
-- (Ardour 7.3 corrupts its heap when a second SimpleExport of a session is
-- made or freed):
--   QV_MODE   "create"    record the drums, insert the plug-in (inactive),
--                         render "raw" (the mic as recorded), save
--             "snare"     render "snare" (the snare track alone)
--             "mix"       render QV_RENDER: the hi-hat and snare tracks at
--                         the master, the mic muted
--             "sidechain" activate the plug-in, render "noref", then feed
--                         its side-chain from the hi-hat track as QV_SEND
--                         says, save
--             "render"    reload and render QV_RENDER
--             "controls"  set the plug-in's Strength, Reduction and Bypass
--                         through the host's controls (100 %, 12 dB, on), save
--             "controlled" reload, read those controls and render QV_RENDER:
--                         "bypassed" as restored, "controlled" after switching
--                         Bypass off by its control
--   QV_SEND   "plain"     a pre-fader send on the hi-hat track
--             "readahead" the routing the README gives: on the hi-hat track
--                         No Delay Line reporting the plug-in's latency
--                         without delaying, the send, No Delay Line delaying
--                         by as much without reporting it, the fader
--   QV_DIR    session folder; renders go to QV_RENDERS (QV_DIR/renders
--             if unset)
--   QV_PRESET id of the 32-bit float WAV export preset
--   QV_RENDER name of the render that "render" makes
--   QV_ALIGN  if set, "render" first moves the mic region that many samples later
--   QV_PLUGIN_TYPE  "LV2" for the LV2 edition (its values come from the preset
--             "QV check", then "QV damaged" and "QV foreign" are loaded; the
--             first render saves the reloaded session again); the VST3
--             module otherwise
--   QV_LISTEN if set, "render" first plays the session for that many seconds
-- Prints one "key value" line per fact for ardour-check.sh.
local mode = os.getenv ("QV_MODE")
local dir = os.getenv ("QV_DIR")
local preset = os.getenv ("QV_PRESET")
local name = "qvcheck"
local seconds = 4
-- Renders start this far into the recording: how many samples a recording's
-- first cycles capture differs from run to run, and an export must not
-- depend on it.
local lead_in = 1
local lv2 = os.getenv ("QV_PLUGIN_TYPE") == "LV2"
local renders = os.getenv ("QV_RENDERS") or (dir .. "/renders")

AudioEngine:set_backend ("None (Dummy)", "", "")

local function fact (key, value) print ("QV " .. key .. " " .. tostring (value)) end

local function render (file)
	local e = Session:simple_export ()
	e:set_name (file)
	e:set_folder (renders)
	local rate = Session:nominal_sample_rate ()
	e:set_range (lead_in * rate, (lead_in + seconds) * rate)
	assert (e:set_preset (preset), "export preset")
	fact ("render " .. file, e:run_export ())
end

local function find (route_name)
	local r = Session:route_by_name (route_name)
	assert (not r:isnil (), route_name)
	return r
end

-- Processors by their display name on a route.
local function processor (route, proc_name)
	local i = 0
	while true do
		local p = route:nth_plugin (i)
		if p:isnil () then return nil end
		if p:display_name () == proc_name then return p end
		i = i + 1
	end
end

local function stereo_track (track_name)
	local t = Session:new_audio_track (2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	t:input ():disconnect_all (nil)
	return t
end

-- A bus whose drum voice is recorded onto a track: the renders then play
-- regions from disk, which is what Ardour's latency compensation aligns.
local function source_bus (bus_name, voice, track)
	local b = Session:new_audio_route (2, 2, nil, 1, bus_name, ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()
	b:input ():disconnect_all (nil)
	b:output ():disconnect_all (nil)
	local g = ARDOUR.LuaAPI.new_luaproc (Session, "QV Drum Voice")
	assert (not g:isnil (), "drum voice script")
	b:add_processor_by_index (g, 0, nil, true)
	ARDOUR.LuaAPI.set_processor_param (g, 0, voice)
	for c = 0, 1 do b:output ():audio (c):connect (track:input ():audio (c):name ()) end
	return b
end

local function mute (route, on)
	route:mute_control ():set_value (on and 1 or 0, PBD.GroupControlDisposition.NoGroup)
end

local function create ()
	assert (create_session (dir, name, 48000), "create session")
	local mic = stereo_track ("Mic")
	local hat = stereo_track ("Hat")
	local snare = stereo_track ("Snare")
	-- The hi-hat reaches the plug-in only through the side-chain send.
	hat:output ():disconnect_all (nil)

	local buses = { source_bus ("Mic source", 0, mic), source_bus ("Hat source", 1, hat), source_bus ("Snare source", 2, snare) }
	for _, t in ipairs ({ mic, hat, snare }) do
		t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (lead_in + seconds + 0.5)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (1)
	Session:disable_record (false, false)
	for _, t in ipairs ({ mic, hat, snare }) do
		t:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	end
	for _, b in ipairs (buses) do
		b:output ():disconnect_all (nil)
		b:set_active (false, nil)
	end
	fact ("recorded regions", mic:playlist ():region_list ():size () .. "," .. hat:playlist ():region_list ():size () .. "," .. snare:playlist ():region_list ():size ())
	-- A starved machine can make a track's capture drop audio (a disk
	-- overrun): then its region is shorter or starts elsewhere than the
	-- others, the drums are out of line, and the take is no use. The step
	-- dies before "done", so the check records again from a fresh session.
	local spans = {}
	for _, t in ipairs ({ mic, hat, snare }) do
		for r in t:playlist ():region_list ():iter () do
			spans[#spans + 1] = r:position ():samples () .. "+" .. r:length ():samples ()
		end
	end
	fact ("recorded spans", table.concat (spans, ","))
	assert (#spans == 3 and spans[1] == spans[2] and spans[2] == spans[3], "the three takes are out of line")

	local kind = lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Orlent Tarvelo Lite", kind, "")
	assert (not plugin:isnil (), "plug-in loads")
	fact ("loaded", plugin:display_name ())
	mic:add_processor_by_index (plugin, 0, nil, true)
	local insert = plugin:to_plugininsert ()
	fact ("latency", plugin:signal_latency ())
	for i = 0, insert:plugin (0):parameter_count () - 1 do
		local ok, label = pcall (function () return insert:plugin (0):parameter_label (i) end)
		fact ("param " .. i, ok and label or "?")
	end

	-- Strength 150 % and reduction 24 dB, normalised. The LV2 edition's
	-- parameters are no ports Lua can set: a preset's state carries them.
	if lv2 then
		local p = insert:plugin (0)
		local load = function (label)
			local record = p:preset_by_label (label)
			return record ~= nil and p:load_preset (record)
		end
		fact ("preset loaded", load ("QV check"))
		-- Damaged states after it must change nothing.
		fact ("damaged presets loaded", tostring (load ("QV damaged")) .. "," .. tostring (load ("QV foreign")))
	else
		ARDOUR.LuaAPI.set_processor_param (plugin, 0, 0.75)
		ARDOUR.LuaAPI.set_processor_param (plugin, 1, 0.4)
	end

	-- The raw mic, without the plug-in's work.
	plugin:deactivate ()
	mute (snare, true)
	render ("raw")
	fact ("saved", Session:save_state ("", false, false, false, false, false))
end

local function snare_only ()
	assert (load_session (dir, name), "load session")
	mute (find ("Mic"), true)
	mute (find ("Snare"), false)
	render ("snare")
end

-- x42's No Delay Line (mono: Ardour runs one per channel) at `latency`
-- samples, in mode 2 (no delay, only report latency) or 0 (delay, do not
-- report latency).
local function no_delay_line (latency, mode)
	local p = ARDOUR.LuaAPI.new_plugin (Session, "http://gareus.org/oss/lv2/nodelay", ARDOUR.PluginType.LV2, "")
	assert (not p:isnil (), "No Delay Line (x42-plugins)")
	ARDOUR.LuaAPI.set_processor_param (p, 0, latency)
	ARDOUR.LuaAPI.set_processor_param (p, 1, mode)
	return p
end

local function sidechain ()
	assert (load_session (dir, name), "load session")
	local mic, hat = find ("Mic"), find ("Hat")
	local plugin = processor (mic, "Orlent Tarvelo Lite")
	assert (plugin ~= nil, "plug-in in the session")
	plugin:activate ()

	-- No reference yet: the input, delayed by the latency Ardour compensates.
	render ("noref")

	-- The hi-hat track feeds the side-chain through a pre-fader send; in the
	-- README's routing it sits between a No Delay Line that makes Ardour read
	-- the track ahead by the plug-in's latency and one that delays the
	-- track's own signal back into line for the master.
	fact ("sidechain added", mic:add_sidechain (plugin))
	local before = hat:amp ()
	if os.getenv ("QV_SEND") == "readahead" then
		local latency = plugin:signal_latency ()
		local delay = no_delay_line (latency, 0)
		hat:add_processor_by_index (delay, 0, nil, true)
		hat:add_processor_by_index (no_delay_line (latency, 2), 0, nil, true)
		before = delay
	end
	local send = ARDOUR.LuaAPI.new_send (Session, hat, before)
	local chain, i = {}, 0
	while not hat:nth_processor (i):isnil () do
		chain[#chain + 1] = hat:nth_processor (i):display_name ()
		i = i + 1
	end
	fact ("hat chain", table.concat (chain, ","))
	assert (not send:isnil (), "send")
	local sc = plugin:to_plugininsert ():sidechain_input ()
	fact ("sidechain ports", sc:isnil () and 0 or sc:n_ports ():n_audio ())
	if not sc:isnil () then
		local out = send:to_send ():output ()
		out:disconnect_all (nil)
		for c = 0, math.min (out:n_ports ():n_audio (), sc:n_ports ():n_audio ()) - 1 do
			out:audio (c):connect (sc:audio (c):name ())
		end
		fact ("send connected", out:audio (0):connected_to (sc:audio (0):name ()))
	end
	fact ("saved", Session:save_state ("", false, false, false, false, false))
end

-- The hi-hat and snare tracks as the master hears them, the mic muted.
local function mix ()
	assert (load_session (dir, name), "load session")
	local hat = find ("Hat")
	mute (find ("Mic"), true)
	mute (find ("Snare"), false)
	local master = Session:master_out ()
	for c = 0, 1 do hat:output ():audio (c):connect (master:input ():audio (c):name ()) end
	render (os.getenv ("QV_RENDER"))
end

-- The host's control of the plug-in parameter labelled `label`, as the index
-- LuaAPI's get/set_processor_param take (LV2 counts its other control ports).
local function control (plugin, label)
	local p = plugin:to_plugininsert ():plugin (0)
	for n = 0, 63 do
		local id, refs = p:nth_parameter (n, false)
		if not refs[2] then break end
		if p:parameter_label (id) == label then return n end
	end
	error ("no control " .. label)
end

local function set_controls ()
	assert (load_session (dir, name), "load session")
	local plugin = processor (find ("Mic"), "Orlent Tarvelo Lite")
	assert (plugin ~= nil, "plug-in in the session")
	fact ("controls set", tostring (ARDOUR.LuaAPI.set_processor_param (plugin, control (plugin, "Strength"), 100))
		.. "," .. tostring (ARDOUR.LuaAPI.set_processor_param (plugin, control (plugin, "Reduction"), 12))
		.. "," .. tostring (ARDOUR.LuaAPI.set_processor_param (plugin, control (plugin, "Bypass"), 1)))
	-- The plug-in takes them as it runs: its own state is saved with them.
	sleep (0.5)
	fact ("saved", Session:save_state ("", false, false, false, false, false))
end

local function controlled ()
	assert (load_session (dir, name), "load session")
	local plugin = processor (find ("Mic"), "Orlent Tarvelo Lite")
	assert (plugin ~= nil, "plug-in in the reloaded session")
	local read = function (label) local ok; return ARDOUR.LuaAPI.get_processor_param (plugin, control (plugin, label), ok) end
	fact ("controls", read ("Strength") .. "," .. read ("Reduction") .. "," .. read ("Bypass"))
	if os.getenv ("QV_RENDER") == "controlled" then
		ARDOUR.LuaAPI.set_processor_param (plugin, control (plugin, "Bypass"), 0)
		sleep (0.5)
	end
	render (os.getenv ("QV_RENDER"))
end

local function reload ()
	assert (load_session (dir, name), "load session")
	local mic = find ("Mic")
	local plugin = processor (mic, "Orlent Tarvelo Lite")
	assert (plugin ~= nil, "plug-in in the reloaded session")
	-- The LV2 offers its restored values to Ardour's controls as it runs.
	if lv2 then sleep (0.5) end
	local ok
	fact ("strength", ARDOUR.LuaAPI.get_processor_param (plugin, control (plugin, "Strength"), ok))
	fact ("reduction", ARDOUR.LuaAPI.get_processor_param (plugin, control (plugin, "Reduction"), ok))
	fact ("hat latency", find ("Hat"):signal_latency ())

	-- Ardour 7.3 delivers the side-chain send as the hi-hat track plays, while
	-- the mic track reads ahead by the plug-in's latency: the reference comes
	-- 1024 samples late. Sliding the mic region later lines them up.
	local shift = tonumber (os.getenv ("QV_ALIGN") or "") or 0
	if shift > 0 then
		for r in mic:to_track ():playlist ():region_list ():iter () do
			r:set_position (Temporal.timepos_t (r:position ():samples () + shift))
		end
	end
	-- Listening before the export (QV_LISTEN seconds of playback from the
	-- start): what the plug-in heard then must not change the export.
	local listen = tonumber (os.getenv ("QV_LISTEN") or "") or 0
	if listen > 0 then
		Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
		sleep (listen)
		Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
		sleep (0.5)
	end
	-- QV_REPEAT exports, back to back in one session (named QV_RENDER-1,
	-- -2, ...): each must be the same as the first.
	local repeats = tonumber (os.getenv ("QV_REPEAT") or "") or 0
	if repeats > 0 then
		for i = 1, repeats do render (os.getenv ("QV_RENDER") .. "-" .. i) end
	else
		render (os.getenv ("QV_RENDER"))
	end
	-- What the reloaded LV2 plug-in itself saves (read from the session's
	-- plug-in state by the check).
	if lv2 and os.getenv ("QV_RENDER") == "cleaned1" then
		fact ("resaved", Session:save_state ("", false, false, false, false, false))
	end
end

local steps = { create = create, snare = snare_only, mix = mix, sidechain = sidechain, render = reload,
	controls = set_controls, controlled = controlled }
assert (steps[mode], "QV_MODE")
steps[mode] ()
fact ("done", mode)
-- Leave without closing the session or the interpreter: what a run changes
-- is saved already, and Ardour 7.3 can crash freeing the session's exporter
-- (in ~ExportProfileManager). Nor through exit (): its static destructors
-- free the LV2 world while the engine's process thread still runs the
-- plug-ins, a crash at nearly every exit. The process ends itself at once.
io.stdout:flush ()
io.stderr:flush ()
local stat = io.open ("/proc/self/stat")
local pid = stat and stat:read ("*l"):match ("^(%d+)")
if pid then os.execute ("kill -KILL " .. pid) end
os.exit (0, false)
