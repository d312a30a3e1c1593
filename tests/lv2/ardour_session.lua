-- Run by ardour_session.sh in Ardour's headless session tool (ardour7-lua) on the "None (Dummy)"
-- audio backend. It does what a user does with Ruzo.lv2 on a track and prints, one line each, what
-- Ardour holds for the plug-in's parameters; after each step Ardour saves the session and the
-- plug-in's saved states are copied aside for the shell script to read.
--
-- Environment: RUZO_ARDOUR_STEP ("create" or "reopen"), RUZO_ARDOUR_SESSION (the session folder),
-- RUZO_ARDOUR_COPIES (where the saved states go), RUZO_LV2_URI.

local step = os.getenv ("RUZO_ARDOUR_STEP")
local folder = os.getenv ("RUZO_ARDOUR_SESSION")
local copies = os.getenv ("RUZO_ARDOUR_COPIES")
local uri = os.getenv ("RUZO_LV2_URI")
local name = "ruzo"

local function fail (message)
	print ("FAILED|" .. message)
	close_session ()
	os.exit (1)
end

-- The engine runs the plug-in on its own thread: a host's edit reaches the plug-in in a later cycle.
-- Waits until the engine has processed a few cycles more (or a minute has passed).
local function let_the_engine_run ()
	local start = AudioEngine:processed_samples ()
	for _ = 1, 6000 do
		if AudioEngine:processed_samples () > start + 4 * 1024 then
			return
		end
		ARDOUR.LuaAPI.usleep (10000)
	end
	fail ("the engine did not process")
end

local function plugin_insert ()
	for route in Session:get_routes ():iter () do
		local processor = route:nth_plugin (0)
		if not processor:isnil () then
			return processor:to_insert ()
		end
	end
	return nil
end

-- Ardour lists an LV2 plug-in's patch:writable properties as property controls, named
-- "property-" and the property's URI (the automation type itself is not bound in Lua).
local function property_controls (insert)
	local controls = {}
	local prefix = "property-" .. uri .. ":"
	for parameter in insert:to_automatable ():all_automatable_params ():iter () do
		local control = insert:to_automatable ():automation_control (parameter, false)
		if not control:isnil () and control:name ():sub (1, #prefix) == prefix then
			table.insert (controls, { identifier = control:name ():sub (#prefix + 1), control = control })
		end
	end
	return controls
end

local function print_held_values (moment, insert)
	for _, p in ipairs (property_controls (insert)) do
		print (string.format ("held|%s|%s|%.9g", moment, p.identifier, p.control:get_value ()))
	end
end

local function save_and_copy (moment)
	Session:save_state ("", false, false, false, false, false)
	os.execute (string.format ("cp -r '%s/plugins' '%s/%s'", folder, copies, moment))
	print ("saved|" .. moment)
end

AudioEngine:set_backend ("None (Dummy)", "", "")

if step == "create" then
	if not create_session (folder, name, 48000) then
		fail ("Ardour could not create a session")
	end

	local tracks = Session:new_audio_track (2, 2, nil, 1, "Ruzo", ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	local processor = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	if processor:isnil () then
		fail ("Ardour did not load " .. uri)
	end
	tracks:front ():add_processor_by_index (processor, 0, nil, true)
	let_the_engine_run ()

	local insert = processor:to_insert ()
	for _, p in ipairs (property_controls (insert)) do
		local d = p.control:desc ()
		print (string.format ("property|%s|%s|%.9g|%.9g|%.9g|%s", p.identifier, d.label, d.lower, d.upper,
		                      d.normal, tostring (d.integer_step)))
	end
	print_held_values ("load", insert)

	-- One generic control moved, as a user drags it.
	for _, p in ipairs (property_controls (insert)) do
		if p.identifier == "edge2" then
			p.control:set_value (1000, PBD.GroupControlDisposition.NoGroup)
		end
	end
	let_the_engine_run ()
	print_held_values ("edit", insert)
	save_and_copy ("edit")

	local preset = insert:plugin (0):preset_by_label ("Quaker")
	if not preset or not insert:plugin (0):load_preset (preset) then
		fail ("Ardour did not load the preset Quaker")
	end
	let_the_engine_run ()
	print_held_values ("preset", insert)
	save_and_copy ("preset")
	close_session ()
elseif step == "reopen" then
	if not load_session (folder, name) then
		fail ("Ardour could not reopen the session")
	end
	let_the_engine_run ()

	local insert = plugin_insert ()
	if not insert then
		fail ("the reopened session has no plug-in")
	end
	print_held_values ("reopen", insert)

	-- A change after reopening makes Ardour save the plug-in's state anew (an unchanged state keeps
	-- its old folder), so the saved state shows what the reopened plug-in holds.
	for _, p in ipairs (property_controls (insert)) do
		if p.identifier == "post3" then
			p.control:set_value (2, PBD.GroupControlDisposition.NoGroup)
		end
	end
	let_the_engine_run ()
	save_and_copy ("reopen")
	close_session ()
else
	fail ("unknown step " .. tostring (step))
end
