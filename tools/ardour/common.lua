-- Shared by setup.lua and reopen.lua: Colvane's parameters as Ardour shows them in each
-- format, and the printing of results for the driver.
--
-- The VST3 shows each parameter under its name, normalised to 0..1; the LV2 shows each as a
-- property ("property-<plug-in URI>:<id>") in the parameter's own units. The table gives
-- what turns one into the other: a linear or logarithmic range, or a choice count.
C = {}

C.params = {
	{ id = "learnsec", name = "Listen Time", lin = { 2, 30 }, default = 8 },
	{ id = "bandlo", name = "Band Low", log = { 20, 200 }, default = 25 },
	{ id = "bandhi", name = "Band High", log = { 100, 1000 }, default = 300 },
	{ id = "target", name = "Target", choices = 3, default = 1 },
	{ id = "corrmode", name = "Correction", choices = 4, default = 3 },
	{ id = "advance", name = "Advance", lin = { -20, 20 }, default = 0 },
	{ id = "polarity", name = "Polarity Inverted", choices = 2, default = 0 },
	{ id = "rotation", name = "Rotation", choices = 2, default = 0 },
	{ id = "rotfreq", name = "Rotation Freq", log = { 20, 400 }, default = 80 },
	{ id = "rotq", name = "Rotation Q", log = { 0.3, 4 }, default = 0.7 },
	{ id = "rotmax", name = "Rotation Limit", log = { 40, 400 }, default = 150 },
	{ id = "coherence", name = "Coherence Min", lin = { 0.3, 0.9 }, default = 0.5 },
	{ id = "confmin", name = "Confidence Min", lin = { 0.1, 0.8 }, default = 0.3 },
	{ id = "outmode", name = "Output Mode", choices = 3, default = 0 },
	{ id = "balance", name = "DI / Amp Balance", lin = { 0, 100 }, default = 50 },
	{ id = "ab", name = "A/B (uncorrected)", choices = 2, default = 0 },
	{ id = "output", name = "Output", lin = { -12, 12 }, default = 0 },
	{ id = "latency", name = "Latency", choices = 2, default = 0 },
	{ id = "bypass", name = "Bypass", choices = 2, default = 0 },
	{ id = "levelmatch", name = "Level Match", choices = 2, default = 0 },
	{ id = "driftcomp", name = "Drift Comp", choices = 2, default = 0 },
	{ id = "track", name = "Track", choices = 2, default = 0 },
}

C.uri = "https://colvane.invalid/plugins/colvane"

-- Ardour 7.3 keeps an LV2 property's control at the value the host itself last set (0 until
-- then), neither saved with the session nor updated from the plug-in's patch:Set messages,
-- which only reach its GUI; so a script cannot see what the plug-in reports.
C.lv2Note = "Ardour 7.3's property controls hold only what the host itself set, never what the plug-in reports"

-- The parameters of the round trip: every value differs from its default and none of them
-- changes what the "sum" export measures (the output mode stays "Amp aligned").
C.correction = { corrmode = 0, advance = 1.5, polarity = 1, outmode = 0 }
C.roundTrip = { learnsec = 12.5, bandlo = 40, bandhi = 250, target = 0, rotfreq = 120, rotq = 1.2,
	rotmax = 200, coherence = 0.62, confmin = 0.45, balance = 37.5, driftcomp = 1 }

local function range(p)
	return p.lin or p.log or { 0, p.choices - 1 }
end

-- From the parameter's own units to the value of Ardour's control, and back.
local function toControl(p, fmt, v)
	if fmt == "lv2" then return v end
	if p.lin then return (v - p.lin[1]) / (p.lin[2] - p.lin[1]) end
	if p.log then return math.log(v / p.log[1]) / math.log(p.log[2] / p.log[1]) end
	return v / (p.choices - 1)
end

local function fromControl(p, fmt, c)
	if fmt == "lv2" then return c end
	if p.lin then return p.lin[1] + c * (p.lin[2] - p.lin[1]) end
	if p.log then return p.log[1] * math.exp(c * math.log(p.log[2] / p.log[1])) end
	return c * (p.choices - 1)
end

-- name -> Ardour's automation control of the Colvane insert `proc`.
function C.controls(proc, fmt)
	local found = {}
	local a = proc:to_automatable()
	for ps in a:all_automatable_params():iter() do
		local c = a:automation_control(ps, false)
		if not c:isnil() then found[c:name()] = c end
	end
	local out = {}
	for _, p in ipairs(C.params) do
		local key = fmt == "lv2" and ("property-" .. C.uri .. ":" .. p.id) or p.name
		out[p.id] = found[key]
	end
	return out
end

function C.set(ctrls, fmt, id, v)
	for _, p in ipairs(C.params) do
		if p.id == id then
			local c = ctrls[id]
			if not c then return false end
			c:set_value(toControl(p, fmt, v), PBD.GroupControlDisposition.NoGroup)
			return true
		end
	end
	return false
end

-- Compares every parameter Ardour shows with `want` (id -> value; the rest: defaults).
-- Returns the number of mismatches and prints each one, unless quiet.
function C.compare(ctrls, fmt, want, label, quiet)
	local bad, missing = 0, 0
	local shown = {}
	for _, p in ipairs(C.params) do
		local c = ctrls[p.id]
		local expected = want[p.id] ~= nil and want[p.id] or p.default
		if not c then
			missing = missing + 1
			bad = bad + 1
		else
			local v = fromControl(p, fmt, c:get_value())
			local r = range(p)
			local tol = 1e-4 * (r[2] - r[1])
			shown[#shown + 1] = p.id .. "=" .. string.format("%.4g", v)
			if math.abs(v - expected) > tol then
				bad = bad + 1
				if not quiet then
					print(string.format("  %s: %s shows %s = %.6g, expected %.6g", label, fmt, p.id, v, expected))
				end
			end
		end
	end
	if quiet then return bad end
	if missing > 0 then print(string.format("  %s: %d of the 22 parameters not found among Ardour's controls", label, missing)) end
	print("  " .. label .. " values: " .. table.concat(shown, " "))
	return bad
end

-- Lets the engine process `samples` more samples (a number of process cycles, counted, not
-- timed: a busy machine only makes them take longer). False if the engine stopped: after
-- 10 minutes without them.
function C.cycles(samples)
	local engine = Session:engine()
	local target = engine:processed_samples() + samples
	for _ = 1, 6000 do
		if engine:processed_samples() >= target then return true end
		sleep(0.1)
	end
	return false
end

function C.check(name, ok, detail)
	print(string.format("CHECK %s %s%s", name, ok and "PASS" or "FAIL", detail and (": " .. detail) or ""))
end

function C.plugin(fmt)
	local want = fmt == "vst3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	for p in ARDOUR.LuaAPI.list_plugins():iter() do
		if p.name == "Colvane" and p.type == want then
			return ARDOUR.LuaAPI.new_plugin(Session, p.unique_id, want, "")
		end
	end
	return nil
end

function C.colvane(route)
	local i = 0
	while true do
		local proc = route:nth_plugin(i)
		if proc:isnil() then return nil end
		if proc:name():find("Colvane") then return proc end
		i = i + 1
	end
end
