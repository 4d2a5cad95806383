-- Objects made from a prototype with a function field, each then asked through that function:
-- 1,000,000 counters made with their own start below 100, each stepped once; the steps summed.
local Counter = {}
Counter.__index = Counter
function Counter:step()
  self.n = self.n + 1
  return self.n
end

local total = 0
for i = 1, 1000000 do
  local c = setmetatable({n = i % 100}, Counter)
  total = total + c:step()
end
print(total)
