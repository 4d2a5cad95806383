-- Words counted in a table with string keys: a list of 1,000 words of 20 different ones, counted 1,500
-- times over; then the count of one word.
local words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
  "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"}
local text = {}
for i = 1, 1000 do text[i] = words[i * 7 % 20 + 1] end
local counts, distinct = {}, 0
for _ = 1, 1500 do
  for _, word in ipairs(text) do
    if not counts[word] then distinct = distinct + 1 end
    counts[word] = 1 + (counts[word] or 0)
  end
end
print(distinct .. " " .. counts["golf"])
