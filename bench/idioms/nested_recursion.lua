-- A function that calls itself on the nested tables of a tree: the integers of a tree of 4 levels of
-- 10 tables above leaves of 10 integers, summed 40 times.
local function make_tree(depth)
  local t = {}
  for i = 1, 10 do t[i] = depth == 0 and i or make_tree(depth - 1) end
  return t
end

local function sum_tree(tree)
  local s = 0
  for _, item in ipairs(tree) do
    s = s + (type(item) == "table" and sum_tree(item) or item)
  end
  return s
end

local tree = make_tree(4)
local n = 0
for _ = 1, 40 do n = n + sum_tree(tree) end
print(n)
