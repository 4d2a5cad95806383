-- A caught error: a division by zero tried 1,000,000 times, each error counted (Lua's integer division
-- raises it; pcall catches it).
local n = 0
local zero = 0
for _ = 1, 1000000 do
  if not pcall(function() return 1 // zero end) then n = n + 1 end
end
print(n)
