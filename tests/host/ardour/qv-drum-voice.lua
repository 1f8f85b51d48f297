ardour {
	["type"]    = "dsp",
	name        = "QV Drum Voice",
	category    = "Utility",
	license     = "MIT",
	author      = "Qivara tests",
	description = [[Test drums computed from the timeline position, so every render is the same: Voice 0 is a snare mic with the hi-hat leaking in (1 ms late, 6 dB down), 1 the hi-hat's close mic, 2 the snare alone.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Voice", min = 0, max = 2, default = 0, integer = true } }
end

local rate = 48000

function dsp_init (r)
	rate = r
end

-- White noise from a hash of the sample index: no state, so no history.
local function white (n)
	local h = (n * 2654435761 + 374761393) & 0xffffffff
	h = ((h ~ (h >> 15)) * 2246822519) & 0xffffffff
	h = ((h ~ (h >> 13)) * 3266489917) & 0xffffffff
	h = h ~ (h >> 16)
	return h / 2147483648.0 - 1.0
end

-- Hi-hat: high-passed noise bursts every 250 ms, starting at 125 ms.
local function hat (n)
	if n < 1 then return 0 end
	local period = rate // 4
	local t = (n - period // 2) % period
	return 0.25 * (white (n) - white (n - 1)) * math.exp (-(t / rate) / 0.04)
end

-- Snare: decaying 180 Hz and 330 Hz every 500 ms, starting at 250 ms.
local function snare (n)
	if n < rate // 4 then return 0 end
	local t = ((n - rate // 4) % (rate // 2)) / rate
	return math.exp (-t / 0.08) * (0.5 * math.sin (2 * math.pi * 180 * t) + 0.2 * math.sin (2 * math.pi * 330 * t))
end

function dsp_run (ins, outs, n_samples)
	local voice = math.floor (CtrlPorts:array ()[1] + 0.5)
	local start = Session:transport_sample ()
	local leak = rate // 1000
	for c = 1, #outs do
		local o = outs[c]:array ()
		for i = 1, n_samples do
			local n = start + i - 1
			local v
			if voice == 1 then v = hat (n)
			elseif voice == 2 then v = snare (n)
			else v = snare (n) + 0.5 * hat (n - leak) end
			o[i] = v
		end
	end
end
