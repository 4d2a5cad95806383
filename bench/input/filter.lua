-- The lines of a log read from standard input one by one; those of errors counted.
local errors = 0
for line in io.lines() do
  if line:find("ERROR", 1, true) then
    errors = errors + 1
  end
end
print(errors)
