-- Runs inside Ardour's headless session host (ardour7-lua) and does what the test asks:
-- the test drops numbered Lua chunks into a folder ("cmd.<n>"), this loop runs each one in
-- order and leaves its result beside it ("resp.<n>": "ok <text>" or "err <message>").
-- The chunks see the globals below (sess, helpers) and may set new ones.
--
-- Usage: ardour7-lua ardour_agent.lua <folder>

local dir = arg[1]
assert(dir, "usage: ardour_agent.lua <folder>")

-- ---- helpers the chunks use ----

sess = nil

function track(name)
  local r = sess:route_by_name(name)
  assert(r and not r:isnil(), "no route " .. name)
  return r
end

function trosil(name)
  local r = track(name)
  local i = 0
  while true do
    local p = r:nth_plugin(i)
    if p:isnil() then break end
    if p:display_name() == "Trosil" then return p end
    i = i + 1
  end
  error("no Trosil on " .. name)
end

-- Every parameter of the plug-in, normalised, as "v0 v1 ...".
function param_values(proc)
  local plug = proc:to_insert():plugin(0)
  local out = {}
  for i = 0, plug:parameter_count() - 1 do
    local v = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
    out[#out + 1] = string.format("%.6f", v)
  end
  return table.concat(out, " ")
end

function param_names(proc)
  local plug = proc:to_insert():plugin(0)
  local out = {}
  for i = 0, plug:parameter_count() - 1 do out[#out + 1] = plug:parameter_label(i) end
  return table.concat(out, "|")
end

-- The time of the monotonic clock (microseconds) beside the transport position (samples).
function clock_pair()
  return string.format("%d %d", ARDOUR.LuaAPI.monotonic_time(), sess:transport_sample())
end

function connect_input(name, ports)
  local io = track(name):input()
  io:disconnect_all(nil)
  for i, p in ipairs(ports) do
    assert(io:audio(i - 1):connect(p) == 0, "cannot connect " .. p)
  end
end

-- ---- the loop ----

local function read_file(path)
  local f = io.open(path, "r")
  if not f then return nil end
  local s = f:read("a")
  f:close()
  return s
end

local function write_file(path, text)
  local tmp = path .. ".tmp"
  local f = assert(io.open(tmp, "w"))
  f:write(text)
  f:close()
  os.rename(tmp, path)
end

local n = 1
running = true
while running do
  local code = read_file(dir .. "/cmd." .. n)
  if code then
    local chunk, perr = load(code, "cmd." .. n)
    local ok, result
    if chunk then
      ok, result = pcall(chunk)
    else
      ok, result = false, perr
    end
    write_file(dir .. "/resp." .. n, (ok and "ok " or "err ") .. tostring(result == nil and "" or result))
    n = n + 1
  else
    sleep(0.02)
  end
end
