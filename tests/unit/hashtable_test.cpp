// Hashing, the hash tables of every kind, the symbol table and the pointer map.
#include "runtime/hashtable.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datatypes/context.h"
#include "runtime/array.h"
#include "runtime/collector.h"
#include "runtime/registry.h"
#include "runtime/symbol_table.h"
#include "series_testing.h"
#include "test_support.h"

using namespace oka;
using hashtable::record;
using test::int_cell;

namespace {

// ---- Values and blocks ----

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

Cell block_cell(Node block) { return Cell::of(Type::Block).set_node(block); }

// Blocks and tables made here are kept for the rest of the test.
Node new_block(uint32_t capacity) { return test::keep(block_cell(alloc::alloc_cells(capacity))).node(); }
Node kept(Node table) { return test::keep(Cell::of(Type::Hash).set_table(table)).table(); }

// Answers the zero-based position of the new cell, which callers hand on to hashtable::put,
// put_key or add_key. It is read before the allocation, because alloc_tail_cell makes the block
// one cell longer.
uint32_t append(Node block, const Cell& value) {
    uint32_t position = mem::buffer(block)->length();
    *alloc::alloc_tail_cell(block) = value;
    return position;
}

Node block_of_ints(std::initializer_list<int32_t> values) {
    Node block = new_block(uint32_t(values.size()));
    for (int32_t v : values) append(block, int_cell(v));
    return block;
}

// Answers a copy of the cell, so writing to the result leaves the block as it was. The position
// counts from 0 and is not checked against the block's length.
Cell at(Node block, uint32_t position) { return mem::ptr<Cell>(mem::buffer(block)->offset)[position]; }
uint32_t length(Node block) { return mem::buffer(block)->length(); }

// A size of 0 stands for the length of the block. Tests over an empty block pass a size of their
// own, and some pass one smaller than the block's length to start with few buckets.
Node table_over(Node block, hashtable::Kind kind, uint32_t size = 0) {
    Cell cell = block_cell(block);
    return kept(hashtable::init(size ? size : length(block), &cell, kind));
}

// Answers the position of the first match at or after `start`, or -1 when there is none.
int32_t find(Node table, Cell key, uint32_t start = 0) { return hashtable::find(table, &key, {.start = start}); }

// Case is not ignored here, so "Foo" and "foo" get symbol ids of their own; the tests of case
// variants rely on that.
uint32_t symbol_id(std::string_view name) { return symbol::lookup(bytes(name), uint32_t(name.size()), false); }
Cell word_cell(Type type, std::string_view name) { return Cell::of(type).set_symbol(symbol_id(name)).set_position(-1); }

// Tests whose keys are compared through a type's compare action ask this first and skip themselves
// when the type has no such entry.
bool has_compare(Type type) { return datatype::action_entry(type, Act::compare) != nullptr; }

// ---- The block code's moves, as the tables see them ----

// Takes `count` cells at `first` out of a block; answers the cells that were behind them.
uint32_t cut_cells(Node block, uint32_t first, uint32_t count) {
    // The number of cells behind the cut, counted before the block shrinks. Cutting 5 cells at 0
    // from a block of 6 leaves a tail of 1.
    uint32_t tail = length(block) - first - count;
    Cell* cells = mem::ptr<Cell>(mem::buffer(block)->offset);
    // Source and target overlap when the tail is longer than the cut, hence memmove. The buffer's
    // tail is a byte offset and so drops by whole cells times their size.
    std::memmove(cells + first, cells + first + count, tail * sizeof(Cell));
    mem::buffer(block)->tail -= count * sizeof(Cell);
    return tail;
}

// Puts a value in a block at `position`; answers the cells behind it.
uint32_t open_cell(Node block, uint32_t position, const Cell& value) {
    // Counted before alloc_tail_cell lengthens the block; afterwards the same sum would be one too
    // high and the memmove would run past the new end.
    uint32_t tail = length(block) - position;
    alloc::alloc_tail_cell(block);
    // The address is taken after the allocation, since a block that had to grow may hold its cells
    // elsewhere.
    Cell* cells = mem::ptr<Cell>(mem::buffer(block)->offset);
    std::memmove(cells + position + 1, cells + position, tail * sizeof(Cell));
    cells[position] = value;
    return tail;
}

// Removes `count` cells at `first` from a kValues table's block, the table following.
void remove_cells(Node table, uint32_t first, uint32_t count) {
    // The order matters. The entries are dropped while the block still holds the values they stand
    // for, then the cells go, and then the entries behind the cut are renumbered.
    hashtable::remove_range(table, first, count);
    uint32_t tail = cut_cells(record(table)->values, first, count);
    // The range is given in the old positions. Removing 3 cells at 0 from a block of 5 shifts old
    // positions 3 and 4 by -3, to 0 and 1.
    hashtable::refresh_range(table, -int32_t(count), first + count, tail, true);
}

// Inserts a value at `position` of a kValues table's block, the table following.
void insert_cell(Node table, uint32_t position, const Cell& value) {
    // The cells behind the gap are renumbered before the new one is indexed. Inserting at 2 in a
    // block of 5 turns 2, 3 and 4 into 3, 4 and 5, which frees position 2; a put made earlier
    // would clash with the old entry for 2.
    uint32_t tail = open_cell(record(table)->values, position, value);
    hashtable::refresh_range(table, 1, position, tail, true);
    hashtable::put(table, position);
}

// The same two moves as a change near the head makes them: the table renumbers the cells before the
// change, its base taking the shift (an insertion only while the base is as large); a table that gives
// up is rebuilt from its block.
void remove_cells_at_head(Node table, uint32_t first, uint32_t count) {
    // As in remove_cells, the entries go before the cells do. Here refresh_front is told of the
    // `first` cells ahead of the cut instead of the tail, so the work depends on how near the head
    // the cut is. A true answer means that it gave up.
    hashtable::remove_range(table, first, count);
    cut_cells(record(table)->values, first, count);
    if (hashtable::refresh_front(table, -int32_t(count), first))
        hashtable::resize(table, length(record(table)->values));
}

void insert_cell_at_head(Node table, uint32_t position, const Cell& value) {
    uint32_t tail = open_cell(record(table)->values, position, value);
    // One inserted cell takes 1 off the base, so a base of 0 has nothing to give and the cells
    // behind the gap are renumbered instead.
    bool gave_up = record(table)->base >= 1 ? hashtable::refresh_front(table, 1, position)
                                            : hashtable::refresh_range(table, 1, position, tail, true);
    // The new value is already in the block, so a rebuild indexes it along with the others. It
    // needs its own put only when the renumbering went through.
    if (gave_up)
        hashtable::resize(table, length(record(table)->values));
    else
        hashtable::put(table, position);
}

// Every position of `value` in the table, in order, found by searching on from the last one.
std::vector<int32_t> positions_of(Node table, const Cell& value) {
    // Each search starts one past the last hit and the loop ends at -1, so the positions come out
    // ascending. For 7 8 7 7 and the value 7 the hits are 0, 2 and 3, and the search from 4 fails.
    std::vector<int32_t> found;
    for (int32_t p = find(table, value); p >= 0; p = find(table, value, uint32_t(p) + 1)) found.push_back(p);
    return found;
}

// Checks a kValues table against the values its block should hold.
void expect_indexes(Node table, const std::vector<int32_t>& values) {
    // Groups the positions by value, in ascending order because p only rises. That is the order in
    // which positions_of gives them, so the lists can be compared directly.
    std::unordered_map<int32_t, std::vector<int32_t>> expected;
    for (size_t p = 0; p < values.size(); p++) expected[values[p]].push_back(int32_t(p));
    // A wrong length makes the position checks pointless, so the helper stops here. A fatal
    // assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(length(record(table)->values), values.size());
    // The table counts distinct values, not cells: 4 5 4 6 4 has a count of 3.
    EXPECT_EQ(record(table)->count, expected.size());
    for (const auto& [value, where] : expected) EXPECT_EQ(positions_of(table, int_cell(value)), where) << value;
}

// Sets the collector's node-cycle count for the life of the scope.
class NodeCycles {
public:
    // Moving the count on makes tables stamped under the old one look stale, without a real
    // collection. The old count is saved first, and the destructor puts it back even when a fatal
    // assertion leaves the test early.
    explicit NodeCycles(uint32_t count) : saved_(collector::node_cycles) { collector::node_cycles = count; }
    ~NodeCycles() { collector::node_cycles = saved_; }

private:
    uint32_t saved_;
};

// Sets the hash seed for the life of the scope.
class Seed {
public:
    // Hashes depend on the seed, so a table filled under one seed must not be searched under
    // another. In these tests the scope surrounds plain hash calls and no table work.
    explicit Seed(uint32_t seed) : saved_(hashtable::seed()) { hashtable::set_seed(seed); }
    ~Seed() { hashtable::set_seed(saved_); }

private:
    uint32_t saved_;
};

}  // namespace

// ---- Hashing ----

TEST(HashFunctions, Murmur3MatchesPublishedVectors) {
    using namespace std::string_view_literals;
    // The bytes are string views because the sv suffix takes the literal's full length. As plain C
    // strings, the rows of one to four zero bytes would all read as empty. Between them the rows
    // cover inputs that end on a four-byte block and inputs with one, two or three bytes left
    // over.
    struct Case {
        std::string_view bytes;
        uint32_t seed, hash;
    } cases[] = {
        {""sv, 0, 0},
        {""sv, 1, 0x514E28B7},
        {""sv, 0xFFFFFFFF, 0x81F16F39},
        {""sv, 1234, 0x0F2CC00B},
        {"\0"sv, 0, 0x514E28B7},
        {"\0\0"sv, 0, 0x30F4C306},
        {"\0\0\0"sv, 0, 0x85F0B427},
        {"\0\0\0\0"sv, 0, 0x2362F9DE},
        {"\x21"sv, 0, 0x72661CF4},
        {"\x21\x43"sv, 0, 0xA0F7B07A},
        {"\x21\x43\x65"sv, 0, 0x7E4A8634},
        {"\x21\x43\x65\x87"sv, 0, 0xF55B516B},
        {"\x21\x43\x65\x87"sv, 0x5082EDEE, 0x2362F9DE},
        {"\xFF\xFF\xFF\xFF"sv, 0, 0x76293B50},
        {"a"sv, 0x9747B28C, 0x7FA09EA6},
        {"aa"sv, 0x9747B28C, 0x5D211726},
        {"aaa"sv, 0x9747B28C, 0x283E0130},
        {"aaaa"sv, 0x9747B28C, 0x5A97808A},
        {"ab"sv, 0x9747B28C, 0x74875592},
        {"abc"sv, 0x9747B28C, 0xC84A62DD},
        {"abcd"sv, 0x9747B28C, 0xF0478627},
        {"Hello, world!"sv, 0x9747B28C, 0x24884CBA},
        {"Hello, world!"sv, 1234, 0xFAF6CDB3},
        {"Hello, world!"sv, 4321, 0xBF505788},
        {"\u03C0\u03C0\u03C0\u03C0\u03C0\u03C0\u03C0\u03C0"sv, 0x9747B28C, 0xD58063C1},
        {"The quick brown fox jumps over the lazy dog"sv, 0x9747B28C, 0x2FA826CD},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the next case starts from the run-time seed again.
        Seed seed(c.seed);
        EXPECT_EQ(hashtable::murmur3(bytes(c.bytes), uint32_t(c.bytes.size())), c.hash)
            << c.bytes.size() << " bytes, seed " << c.seed;
    }
}

TEST(HashFunctions, NothingHashesToTheFinalisedSeedAndTheRunTimeSeedIsFixed) {
    // Also shows that the scopes of tests run earlier have put the seed back.
    EXPECT_EQ(hashtable::seed(), 7340117u);
    for (uint32_t s : {0u, 1u, 7340117u, 0xDEADBEEFu}) {
        Seed seed(s);
        // A null pointer is fine with a length of 0, as there is no byte to read. The result is
        // the seed put through the final mixing, which is what hash_int does to its argument:
        // under seed 1 both give 0x514E28B7, the value in the table of the test above.
        EXPECT_EQ(hashtable::murmur3(nullptr, 0), hashtable::hash_int(s));
    }
}

TEST(HashFunctions, LowerAsciiFoldsOnlyAsciiLetters) {
    auto lowered = [](std::string_view text) {
        // The length goes in by hand, and the result is copied into a string at once, because the
        // lowered bytes lie in a scratch buffer that a later call may use again.
        const uint8_t* lower = hashtable::lower_ascii(bytes(text), uint32_t(text.size()));
        return std::string(reinterpret_cast<const char*>(lower), text.size());
    };
    // The four signs are the neighbours of A to Z and a to z in ASCII, so a range test that is off
    // by one would change one of them.
    EXPECT_EQ(lowered("AbZ-az@[`{\xC3\x89"), "abz-az@[`{\xC3\x89");      // @ [ ` { and the bytes of É stay
    EXPECT_EQ(lowered(std::string(1000, 'Q')), std::string(1000, 'q'));  // beyond the first scratch buffer
}

TEST(HashFunctions, StringsHashTheirUpperCasedCodePointsAsWords) {
    using harness::text_of_unit;
    // "abc" hashes as the 32-bit blocks of A, B and C with the length 12.
    const uint8_t blocks[] = {'A', 0, 0, 0, 'B', 0, 0, 0, 'C', 0, 0, 0};
    uint32_t abc = hashtable::murmur3(blocks, sizeof blocks);
    // The same text may be stored with 1, 2 or 4 bytes a character. Its hash must not depend on
    // that, or a key would be missed when the text sought is stored in another width.
    for (uint32_t unit : {1u, 2u, 4u}) {
        EXPECT_EQ(hashtable::hash_string(text_of_unit(U"abc", unit)), abc) << unit;
        EXPECT_EQ(hashtable::hash_string(text_of_unit(U"ABC", unit)), abc) << unit;
    }
    EXPECT_EQ(hashtable::hash_string(text_of_unit(U"\u00E9t\u00E9", 2)),
              hashtable::hash_string(text_of_unit(U"\u00C9T\u00C9", 1)));  // beyond ASCII too
    // Hashing starts at the cell's head: three characters into "xyzabc" leaves "abc".
    Cell from_head = harness::at_head(text_of_unit(U"xyzabc", 1), 3);
    EXPECT_EQ(hashtable::hash_string(from_head), abc);
    Cell view = text_of_unit(U"abcdef", 1);
    view.header = kBoundedStringType;
    // The limit ends the hashed text after three characters, so "abcdef" hashes as "abc". These
    // checks go through hash_value, since it is the type in the header that says the cell has a
    // bound.
    view.set_limit(3);
    EXPECT_EQ(hashtable::hash_value(view), abc);
    view.set_limit(-1);  // no bound
    EXPECT_EQ(hashtable::hash_value(view), hashtable::hash_string(text_of_unit(U"abcdef", 1)));
}

TEST(HashFunctions, ValuesHashByTheirType) {
    // Hashes `count` raw 32-bit words of the cell from word `first` on. Word 0 is the header, so
    // words 2 and 3 are the eight bytes of a float or the two halves of a pair.
    auto murmur_of_words = [](const Cell& cell, int first, int count) {
        return hashtable::murmur3(reinterpret_cast<const uint8_t*>(&cell) + 4 * first, uint32_t(4 * count));
    };
    // The layout's words, the others zero.
    auto murmur_of_payload = [](uint32_t word1, uint32_t word2, uint32_t word3) {
        Words3 words{word1, word2, word3};
        return hashtable::murmur3(reinterpret_cast<const uint8_t*>(words.data()), sizeof words);
    };
    // The 3 shifted to bit 19 is the tuple's length and the bytes lie from the low end of the next
    // word: 0x00030201 holds 1, 2, 3. The expected hash covers those three bytes and leaves out
    // the zero behind them.
    Cell tuple{uint8_t(Type::Tuple) | 3u << 19, 0x00030201, 0, 0};
    // Bit 14 of the header is the sign, which must reach the hash: the same amount without it has
    // to hash differently, as checked below.
    Cell money{uint8_t(Type::Money) | 1u << 14, 0x12340001, 0x56, 0x78};
    Cell money_on_new_line = money;
    // The new-line mark concerns how a block is laid out, not what the value is, so the marked
    // cell has to hash like the unmarked one.
    money_on_new_line.header |= kCellNewLine;
    Cell positive_money = money;
    positive_money.header = uint8_t(Type::Money);
    // The head is 2, so of the bytes "xyabc" only "abc" belongs to the value.
    Cell binary = test::keep(Cell{uint8_t(Type::Binary), 2, alloc::alloc_bytes(8), 0});
    std::memcpy(alloc::alloc_tail_bytes(binary.node(), 5).get(), "xyabc", 5);
    // Each row fixes which words of a cell its type hashes. A word that is set in the value but 0
    // or absent in the expected hash is ignored: the 9 in the block! row, the 9 in the pair! row,
    // the 6 and 7 in the function! row.
    struct Case {
        Cell value;
        uint32_t hash;
    } cases[] = {
        {Cell{uint8_t(Type::Unset), 0, 0, 0}, uint32_t(-2)},
        {Cell{uint8_t(Type::None), 0, 0, 0}, uint32_t(-1)},
        {Cell{uint8_t(Type::Logic), 1, 0, 0}, murmur_of_payload(1, 0, 0)},
        {test::type_cell(Type::Block), murmur_of_payload(uint32_t(Type::Block), 0, 0)},
        {int_cell(-7), hashtable::hash_int(uint32_t(-7))},
        {test::char_cell(0x263A), hashtable::hash_int(0x263A)},
        {Cell{uint8_t(Type::Native), 1, 2, 42}, murmur_of_payload(0, 2, 0)},  // its spec
        {test::float_cell(2.5), murmur_of_words(test::float_cell(2.5), 2, 2)},
        {Cell{uint8_t(Type::Pair), 9, 3, 4}, murmur_of_words(Cell{0, 0, 3, 4}, 2, 2)},
        {Cell{uint8_t(Type::Block), 3, 0x1230, 9}, murmur_of_payload(3, 0x1230, 0)},  // head and node
        {Cell{uint8_t(Type::Function), 5, 6, 7}, murmur_of_payload(5, 0, 0)},         // its context
        {Cell{uint8_t(Type::Date), 5, 6, 7}, murmur_of_payload(5, 6, 7)},
        {tuple, hashtable::murmur3(bytes("\x01\x02\x03"), 3)},
        {binary, hashtable::murmur3(bytes("abc"), 3)},
        {money_on_new_line, hashtable::hash_value(money)},
        {Cell{uint8_t(Type::Bitset), 1, 2, 3}, murmur_of_payload(1, 2, 0)},
        {Cell{uint8_t(Type::Handle), 1, 2, 3}, hashtable::hash_int(2)},  // its value: handles equal by it
    };
    for (const Case& c : cases) EXPECT_EQ(hashtable::hash_value(c.value), c.hash) << int(c.value.type());
    EXPECT_NE(hashtable::hash_value(money), hashtable::hash_value(positive_money));
    // The two zeros compare equal but differ in their sign bit. Hashing the raw bits would send
    // equal keys to different buckets.
    EXPECT_EQ(hashtable::hash_value(test::float_cell(-0.0)), hashtable::hash_value(test::float_cell(0.0)));
}

// Values that hash by their identity spread over the buckets: bitsets, vectors and routines once all
// hashed to one bucket, which made a hash! of n of them cost n squared.
TEST(HashFunctions, ValuesOfEveryLayoutSpreadOverTheBuckets) {
    // With 4096 hashes over 1024 buckets, an even spread puts 4 in each on average and leaves
    // about 2 in 100 empty. The bound of nine tenths, 921 buckets, leaves room for chance and
    // still catches a poor mix.
    constexpr uint32_t kValues = 4096, kBuckets = 1024;
    for (int id = 1; id <= kTypeCount; id++) {
        Type type = Type(id);
        // Takes in the types that both predicates call identity types, so a type added to them
        // later is tested without a change here.
        if (!hashes_by_identity(type) || !hashtable::identity_type_q(Cell::of(type))) continue;
        std::vector<bool> used(kBuckets);
        std::unordered_map<uint32_t, int> hashes;
        for (uint32_t k = 1; k <= kValues; k++) {
            // The three payload words get the same value, so the hash varies with k whichever of
            // them the type uses. Multiples of 64 have six low zero bits: unmixed, they would
            // reach just 16 of the 1024 buckets.
            Cell value = Cell{uint8_t(type), 64 * k, 64 * k, 64 * k};  // nodes of its own
            uint32_t hash = hashtable::hash_value(value);
            hashes[hash]++;
            used[hash % kBuckets] = true;
        }
        // No two of the 4096 values may share a full hash. The bucket count below is a separate
        // matter, as it looks at the low ten bits alone.
        EXPECT_EQ(hashes.size(), kValues) << int(type);
        EXPECT_GT(std::count(used.begin(), used.end(), true), int(kBuckets * 9 / 10)) << int(type);
    }
}

// The spellings have symbol ids of their own, yet they hash alike, whatever the word type. A
// lookup that ignores case can therefore start from any spelling; telling the spellings apart is
// left to the comparison.
TEST(HashFunctions, WordsHashByTheirCanonicalSymbol) {
    uint32_t hash = hashtable::hash_value(word_cell(Type::Word, "hash-word"));
    EXPECT_EQ(hashtable::hash_value(word_cell(Type::SetWord, "Hash-Word")), hash);
    EXPECT_EQ(hashtable::hash_value(word_cell(Type::Refinement, "HASH-WORD")), hash);
    EXPECT_NE(hashtable::hash_value(word_cell(Type::Word, "hash-words")), hash);
}

TEST(HashFunctions, IdentityTypesAndPowersOfTwo) {
    for (Type t : {Type::Block, Type::Path, Type::Hash, Type::Function, Type::Routine, Type::Object, Type::Map,
                   Type::Event, Type::Bitset, Type::Vector, Type::Context, Type::Native})
        EXPECT_TRUE(hashtable::identity_type_q(Cell{uint8_t(t), 0, 0, 0})) << int(t);
    for (Type t : {Type::Integer, Type::String, Type::File, Type::Binary, Type::Word, Type::Float, Type::Date})
        EXPECT_FALSE(hashtable::identity_type_q(Cell{uint8_t(t), 0, 0, 0})) << int(t);
    // Zero stays 0 and an exact power stays as it is; other numbers go up, so 4097 needs 8192.
    const uint32_t powers[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {4096, 4096}, {4097, 8192}};
    for (const auto& [n, p] : powers) EXPECT_EQ(hashtable::round_pow2(n), p) << n;
}

// ---- Tables ----

TEST(HashTable, SizesOfNewTables) {
    // The bounds fit 0.77 of the buckets, rounded down: 8 gives 6.16 and so 6, and 16384 gives
    // 12615.68 and so 12615. The sizes 3999 and 4000 lie on either side of the step from 8192 to
    // 16384 buckets.
    struct Case {
        uint32_t size;
        hashtable::Kind kind;
        uint32_t buckets, bound;
    } cases[] = {
        {3, hashtable::kValues, 8, 6},           {0, hashtable::kMapKeys, 8, 6},
        {4000, hashtable::kNames, 16384, 12615}, {3999, hashtable::kNames, 8192, 6307},
        {100, hashtable::kRecords, 256, 197},
    };
    for (const Case& c : cases) {
        Node table = kept(hashtable::init(c.size, nullptr, c.kind, 3));
        EXPECT_EQ(record(table)->buckets, c.buckets) << c.size;
        EXPECT_EQ(record(table)->upper_bound, c.bound) << c.size;
        EXPECT_EQ(record(table)->count, 0u);
        EXPECT_EQ(record(table)->kind, uint32_t(c.kind));
        // Every bucket empty: two state bits 10 each, or a map's (hash, position) pairs of all bits set.
        bool map = c.kind == hashtable::kMapKeys;
        // A map keeps no separate state bits; an empty bucket shows in its (hash, position) pair,
        // so the flags node is 0.
        EXPECT_EQ(record(table)->flags == 0, map);
        // A map's pairs take 8 bytes a bucket, so 8 buckets are 64 bytes of 0xFF. The state bits
        // of four buckets share a byte, so 8 buckets are 2 bytes, and four times 10 in binary
        // makes 0xAA.
        BufPtr<SeriesBuffer> states = mem::buffer(map ? record(table)->keys : record(table)->flags);
        EXPECT_TRUE(std::all_of(mem::ptr(states->offset),
                                mem::ptr(states->offset + (map ? 8 * c.buckets : c.buckets / 4)),
                                [map](uint8_t b) { return b == (map ? 0xFF : 0xAA); }));
    }
    Node records = kept(hashtable::init(10, nullptr, hashtable::kRecords, 3));
    EXPECT_EQ(record(records)->index, 64u);  // (extra + 1) cells a record
    // A new table is stamped one above the current cycle count. Once the count moves on the stamp
    // no longer fits, which is how a lookup knows that it must rebuild.
    EXPECT_EQ(record(records)->stamp, collector::node_cycles + 1);
}

// As start-up made it: the tests before this one may have added symbols enough to grow it since.
TEST(HashTable, TheSymbolIndexIsMadeAtStartUp) {
    EXPECT_EQ(test::startup_symbol_index.kind, uint32_t(hashtable::kNames));
    EXPECT_EQ(test::startup_symbol_index.buckets, 16384u);
    EXPECT_EQ(test::startup_symbol_index.upper_bound, 12615u);
    // The live index works over the very block that symbol::table names, so the symbol with a
    // given id is the cell at id - 1 there.
    EXPECT_EQ(record(symbol::index)->values, symbol::table);
}

TEST(HashTable, EqualValuesShareOneBucketThroughAChain) {
    Node table = table_over(block_of_ints({7, 8, 7, 7}), hashtable::kValues);
    EXPECT_EQ(record(table)->count, 2u);
    Node chains = record(table)->chains;
    // The value 7 occurs three times and gets a chain of three positions, while 8 occurs once and
    // needs none. The array functions count from 1, so the first chain is item 1.
    ASSERT_EQ(array::length_q(chains), 1u);
    EXPECT_EQ(array::length_q(array::pick_ptr(chains, 1)), 3u);
    EXPECT_EQ(positions_of(table, int_cell(7)), (std::vector<int32_t>{0, 2, 3}));

    // delete_ takes a position, not a value. Taking out 2 and 0 shortens the chain for 7 to
    // position 3, and the bucket stays live until that one goes too.
    hashtable::delete_(table, 2);
    hashtable::delete_(table, 0);
    EXPECT_EQ(record(table)->count, 2u);  // the bucket keeps its last position
    EXPECT_EQ(find(table, int_cell(7)), 3);
    hashtable::delete_(table, 3);
    EXPECT_EQ(record(table)->count, 1u);
    // The bucket has to stay marked, since an empty one would end the probe for another key that
    // once had to step past it.
    EXPECT_EQ(record(table)->occupied, 2u);  // deleted, not empty
    EXPECT_EQ(find(table, int_cell(7)), -1);
    EXPECT_EQ(array::pick_ptr(chains, 1), 0u);  // the emptied chain is dropped
    EXPECT_EQ(find(table, int_cell(8)), 1);
}

TEST(HashTable, FindsFromAStartInStepsBothWays) {
    // The value 5 sits at 0, 2, 3, 6 and 9. Forwards from 1 in steps of 3 the search tries 1, 4
    // and 7 and misses. With `last` it goes back from the cell before the start, so from 7 it
    // meets 6 at once. With `reverse` it answers 9, the last 5 in the block, from 4 as well as
    // from 2.
    Node table = table_over(block_of_ints({5, 1, 5, 5, 1, 1, 5, 1, 1, 5}), hashtable::kValues);
    struct Case {
        uint32_t start, skip;
        bool reverse, last;
        int32_t found;
    } cases[] = {
        {0, 0, false, false, 0},  {1, 1, false, false, 2}, {4, 0, false, false, 6}, {10, 0, false, false, -1},
        {1, 3, false, false, -1}, {0, 3, false, false, 0}, {3, 3, false, false, 3}, {4, 0, true, false, 9},
        {4, 0, false, true, 3},   {0, 0, false, true, -1}, {7, 2, false, true, 6},  {2, 2, true, false, 9},
    };
    for (const Case& c : cases) {
        Cell key = int_cell(5);
        EXPECT_EQ(
            hashtable::find(table, &key, {.start = c.start, .skip = c.skip, .reverse = c.reverse, .last = c.last}),
            c.found)
            << "start " << c.start << " skip " << c.skip << (c.reverse ? " reverse" : "") << (c.last ? " last" : "");
    }
    Cell float_five = test::float_cell(5.0);  // equal under = but of another type: another key
    EXPECT_EQ(find(table, float_five), -1);
}

TEST(HashTable, MapKeysKeepTheirFirstPlaceAndTheirLastValue) {
    Node block = block_of_ints({1, 10, 2, 20, 1, 30});
    // Building a map table edits the block: the second pair for 1 is taken out and its value 30
    // replaces the 10 beside the first key. The keys then stand at even positions with their
    // values behind them.
    Node table = table_over(block, hashtable::kMapKeys);
    ASSERT_EQ(length(block), 4u);  // the repeated pair left the block
    EXPECT_EQ(at(block, 1).int32(), 30);
    EXPECT_EQ(record(table)->count, 2u);
    EXPECT_EQ(find(table, int_cell(2)), 2);

    hashtable::delete_(table, 0);
    EXPECT_EQ(at(block, 1).header, 0u);  // the value is vacated, the key stays indexed
    EXPECT_EQ(record(table)->count, 1u);
    // The count takes in entries that have a value, but find still answers the position of a
    // deleted key. Callers must look at the value's header to see whether the entry is live.
    EXPECT_EQ(find(table, int_cell(1)), 0);
}

TEST(HashTable, MapWordKeysAreFoundAsSetWords) {
    if (!has_compare(Type::SetWord)) GTEST_SKIP() << "set-word! has no compare action yet";
    Node block = new_block(2);
    append(block, word_cell(Type::SetWord, "map-key"));
    append(block, int_cell(1));
    Node table = table_over(block, hashtable::kMapKeys);
    // The key is stored as a set-word!, and a lookup with any of the four word types has to reach
    // it, so callers need not convert the word first.
    for (Type t : {Type::Word, Type::LitWord, Type::GetWord, Type::SetWord}) {
        Cell key = word_cell(t, "map-key");
        EXPECT_EQ(hashtable::find(table, &key), 0) << int(t);
    }
}

TEST(HashTable, AbcAndABCAreTwoMapKeysOfOneProbeSequence) {
    if (!has_compare(Type::String)) GTEST_SKIP() << "string! has no compare action yet";
    using harness::text_of_unit;
    Node block = new_block(4);
    append(block, text_of_unit(U"abc", 1));
    append(block, int_cell(1));
    append(block, text_of_unit(U"ABC", 1));
    append(block, int_cell(2));
    Node table = table_over(block, hashtable::kMapKeys);
    // Strings hash by their upper-cased characters, so the two spellings have equal hashes and
    // meet in one probe. They stay two keys because map keys are kept apart by strict equality.
    EXPECT_EQ(record(table)->count, 2u);
    Cell upper = text_of_unit(U"ABC", 1);
    EXPECT_EQ(hashtable::find(table, &upper, {.op = kCompareStrictEqual}), 2);
    Cell key = text_of_unit(U"Abc", 1);
    // The cursor carries the place in the probe from one call to the next, so one cursor serves a
    // single walk with a single key until -1 comes back.
    hashtable::Cursor cursor;
    std::vector<int32_t> equal;
    for (int32_t p; (p = hashtable::get_next(table, &key, cursor)) >= 0;) equal.push_back(p);
    // The matches come in the order of the probe, which need not be that of the block, so they are
    // sorted before the comparison.
    std::sort(equal.begin(), equal.end());
    EXPECT_EQ(equal, (std::vector<int32_t>{0, 2}));
}

// Map keys added as a map adds them: a probe that misses lands where the key's entry goes, or the table
// grows first. Integers and words (compared in the probe) and texts (compared by their action), words
// and texts in two letter cases, against an oracle: == finds only the spelling put, = any spelling of
// it; the table stays sound as it grows.
TEST(HashTable, MapKeysAddedWhereTheirProbeLandedAgreeWithAnOracle) {
    if (!has_compare(Type::String) || !has_compare(Type::SetWord)) GTEST_SKIP() << "no compare actions yet";
    Node block = new_block(2);
    // Made for one entry, so that the table has to grow several times while the keys go in.
    Node table = table_over(block, hashtable::kMapKeys, 1);
    // The leading i, w or t keeps the integer 5, the word mk5 and the string "mk5" apart as keys
    // of the oracle.
    std::unordered_map<std::string, int32_t> positions;  // by the key's kind and spelling
    std::unordered_map<int32_t, std::string> spellings;
    // A fixed seed repeats the same run, so a failure can be reproduced from the step it names.
    std::mt19937 random(47);
    auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(std::tolower(c)); });
        return text;
    };
    for (int step = 0; step < 3000; step++) {
        uint32_t n = random() % 40;
        std::string prefix = random() % 2 ? "mk" : "MK";
        std::string spelling;
        Cell key;
        switch (random() % 3) {
        case 0:
            spelling = "i" + std::to_string(n);
            key = int_cell(int32_t(n));
            break;
        case 1:
            spelling = "w" + prefix + std::to_string(n);
            key = word_cell(Type::SetWord, prefix + std::to_string(n));
            break;
        default:
            spelling = "t" + prefix + std::to_string(n);
            std::string text = prefix + std::to_string(n);
            key = harness::text_of_unit(std::u32string(text.begin(), text.end()), 1);
        }
        // Words are sought as word! but stored as set-word!, so the probe has to treat the two as
        // one key.
        Cell sought = key.is(Type::SetWord) ? harness::with_type(key, Type::Word) : key;
        // A miss also records where the key's entry belongs, and add_key uses that below. Nothing
        // may be added to the table in between; the second probe only reads.
        hashtable::KeyProbe exact = hashtable::probe_key(table, &sought, kCompareStrictEqual);
        auto put = positions.find(spelling);
        ASSERT_EQ(exact.position, put == positions.end() ? -1 : put->second) << spelling;
        int32_t any_case = hashtable::probe_key(table, &sought, kCompareEqual).position;
        bool known = std::any_of(positions.begin(), positions.end(),
                                 [&](const auto& entry) { return lowered(entry.first) == lowered(spelling); });
        ASSERT_EQ(any_case >= 0, known) << spelling;
        // With both mk5 and MK5 present either may be met first, so the test checks that the one
        // found is some spelling of the key, not which.
        if (any_case >= 0) {
            EXPECT_EQ(lowered(spellings[any_case]), lowered(spelling));
        }
        // About half of the missing keys are left out, so later steps go on meeting absent keys as
        // well as present ones.
        if (exact.position < 0 && random() % 2) {
            // The key and its value go in as neighbours, and the position handed to add_key is the
            // key's. Both cells are in the block before the table hears of them.
            uint32_t position = append(block, key);
            append(block, int_cell(step));
            hashtable::add_key(table, exact, position);
            positions[spelling] = int32_t(position);
            spellings[int32_t(position)] = spelling;
        }
        // An empty answer from fault means that the table is sound. Checking at intervals finds
        // damage near the step that did it.
        if (step % 100 == 0) {
            ASSERT_EQ(hashtable::fault(table), "") << step;
        }
    }
    EXPECT_EQ(record(table)->count, positions.size());
    // There are 200 possible keys: 40 integers and 80 each of words and strings in two cases. By
    // the 0.77 bound 128 buckets hold 98, so a run that puts more than that needs at least 256.
    EXPECT_GE(record(table)->buckets, 256u);
}

TEST(HashTable, AFullTableDropsItsDeletedBucketsOrGrows) {
    // kValues: six values fill eight buckets; five of them leave the block.
    Node values = table_over(block_of_ints({1, 2, 3, 4, 5, 6}), hashtable::kValues, 3);
    // Five buckets turn from live to deleted but still count as occupied, so the table stays at
    // its bound of 6 with one live value.
    remove_cells(values, 0, 5);
    EXPECT_EQ(record(values)->occupied, 6u);
    append(record(values)->values, int_cell(7));
    // The answer true says that the table was rebuilt from its block. The new value was appended
    // first, so the rebuild has already indexed it and no further put is needed.
    EXPECT_TRUE(hashtable::put_key(values, 1));  // rebuilt from the block
    EXPECT_EQ(record(values)->buckets, 16u);
    expect_indexes(values, {6, 7});

    // kMapKeys: emptied entries keep their buckets, and a full map always doubles.
    Node map = table_over(block_of_ints({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}), hashtable::kMapKeys, 3);
    for (uint32_t key = 0; key < 10; key += 2) hashtable::delete_(map, key);
    EXPECT_EQ(record(map)->count, 1u);
    append(record(map)->values, int_cell(7));
    append(record(map)->values, int_cell(0));
    EXPECT_FALSE(hashtable::put_key(map, 12));
    EXPECT_EQ(record(map)->buckets, 16u);
    // The six old keys and the new one: growing kept the buckets of the five emptied entries.
    // Their keys are still found where they were, key 7 at 2 * (7 - 1) = 12.
    EXPECT_EQ(record(map)->occupied, 7u);
    for (int32_t key = 1; key <= 7; key++) EXPECT_EQ(find(map, int_cell(key)), 2 * (key - 1)) << key;

    // kRecords: a re-hash at the same size drops the deleted records.
    Node records = kept(hashtable::init(3, nullptr, hashtable::kRecords, 1));
    for (uint32_t key = 1; key <= 6; key++) hashtable::put_block_key(records, key);
    for (uint32_t key = 1; key <= 5; key++) hashtable::delete_key(records, key);
    // Six records reach the bound of 8 buckets, so this put triggers the re-hash. Dropping five
    // deleted records makes room enough without more buckets.
    hashtable::put_block_key(records, 7);
    EXPECT_EQ(record(records)->buckets, 8u);
    EXPECT_EQ(record(records)->occupied, 2u);
    EXPECT_EQ(mem::buffer(record(records)->values)->used_bytes(), 2 * 32u);  // the live record and the new one
    EXPECT_TRUE(hashtable::get(records, 6));
    EXPECT_FALSE(hashtable::get(records, 5));
}

TEST(HashTable, ContextWordTables) {
    Node words = new_block(4);
    Node table = table_over(words, hashtable::kNames, 4);
    const Node kContext = _context::global;  // any context: the table only stores it in the words it makes
    int32_t position = -2;
    // With a context of 0 the lookup only searches: a miss answers -1, adds nothing and leaves
    // `position` alone, which is why it still holds -2.
    EXPECT_EQ(hashtable::context_lookup(table, symbol_id("ctx-a"), false, 0, position), -1);
    EXPECT_EQ(position, -2);

    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) names.push_back("ctx-word-" + std::to_string(i));
    for (size_t i = 0; i < names.size(); i++) {
        // With a context a missing word is added, yet the answer is still -1. The new word's place
        // comes back through `position`, so a caller can tell an addition from a hit.
        EXPECT_EQ(hashtable::context_lookup(table, symbol_id(names[i]), false, kContext, position), -1);
        EXPECT_EQ(position, int32_t(i));
        EXPECT_EQ(at(words, uint32_t(i)).context(), kContext);
        EXPECT_EQ(at(words, uint32_t(i)).position(), int32_t(i));
    }
    EXPECT_EQ(record(table)->buckets, 256u);  // 8 buckets, full with 6 words, grew 32-fold
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(hashtable::context_lookup(table, symbol_id(names[i]), false, 0, position), int32_t(i));
    // A word that is already there is not added again: its place is both the answer and the value
    // of `position`.
    EXPECT_EQ(hashtable::context_lookup(table, symbol_id(names[5]), false, kContext, position), 5);
    EXPECT_EQ(position, 5);

    uint32_t variant = symbol_id("CTX-WORD-7");
    // Ignoring case, the upper-case spelling finds word 7 through the symbol they share. With case
    // it is another symbol, which this table does not hold.
    EXPECT_EQ(hashtable::context_lookup(table, variant, true, 0, position), 7);
    EXPECT_EQ(hashtable::context_lookup(table, variant, false, 0, position), -1);

    // A re-hash at the same number of buckets keeps every word.
    hashtable::grow_values(table, record(table)->buckets - 1);
    EXPECT_EQ(record(table)->buckets, 256u);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(hashtable::context_lookup(table, symbol_id(names[i]), false, 0, position), int32_t(i));
}

// A word table made for a few words reads them one by one until it holds more than kLinearNames; then
// it makes its buckets and every word stays where it was. A copy made before that has no buckets either,
// and finds the same words. The heap check finds every state sound.
TEST(HashTable, SmallWordTablesMakeTheirBucketsWhenTheyGrow) {
    // Made with no block given and a small size, so it starts without buckets, and its key and
    // flag nodes are 0. Code that reads those nodes must allow for that.
    Node table = kept(hashtable::init(4, nullptr, hashtable::kNames));
    const Node kContext = _context::global;  // any context: the table only stores it in the words it makes
    EXPECT_EQ(record(table)->keys, 0u);
    EXPECT_EQ(record(table)->flags, 0u);
    std::vector<uint32_t> symbols;
    // One symbol more than a table without buckets holds, so the last of them is the one that tips
    // it over.
    for (uint32_t i = 0; i <= hashtable::kLinearNames; i++) symbols.push_back(symbol_id("small-" + std::to_string(i)));
    int32_t position = -2;
    for (uint32_t i = 0; i < hashtable::kLinearNames; i++) {
        EXPECT_EQ(hashtable::context_lookup(table, symbols[i], false, kContext, position), -1);
        EXPECT_EQ(position, int32_t(i));
        EXPECT_EQ(hashtable::fault(table), "");
    }
    EXPECT_EQ(record(table)->keys, 0u);
    // The copy gets a block of its own from the caller. It is taken while the table has no
    // buckets, so it shows that this state survives a copy.
    Node twin = kept(hashtable::copy(table, alloc::copy_series(record(table)->values)));
    uint32_t variant = symbol_id("SMALL-3");
    for (Node t : {table, twin}) {
        EXPECT_EQ(hashtable::context_lookup(t, variant, true, 0, position), 3);
        EXPECT_EQ(hashtable::context_lookup(t, variant, false, 0, position), -1);
        EXPECT_EQ(hashtable::context_lookup(t, symbols[hashtable::kLinearNames], false, 0, position), -1);
    }
    // Looking up a word that is present must not add it, even with a context given; the length
    // shows that the table is still exactly at the limit.
    EXPECT_EQ(hashtable::context_lookup(table, symbols[5], true, kContext, position), 5);
    EXPECT_EQ(length(record(table)->values), hashtable::kLinearNames);

    // The word past the limit makes the buckets. From here on words are found by hash, and the
    // loop below checks that those read one by one before kept their positions.
    EXPECT_EQ(hashtable::context_lookup(table, symbols.back(), false, kContext, position), -1);
    EXPECT_EQ(position, int32_t(hashtable::kLinearNames));
    EXPECT_NE(record(table)->keys, 0u);
    EXPECT_EQ(record(table)->count, hashtable::kLinearNames + 1);
    for (uint32_t i = 0; i < symbols.size(); i++)
        EXPECT_EQ(hashtable::context_lookup(table, symbols[i], false, 0, position), int32_t(i));
    EXPECT_EQ(hashtable::context_lookup(table, variant, true, 0, position), 3);
    for (Node t : {table, twin}) EXPECT_EQ(hashtable::fault(t), "");
}

TEST(HashTable, RecordTablesAgreeWithAnOracle) {
    Node table = kept(hashtable::init(4, nullptr, hashtable::kRecords, 1));
    std::unordered_map<uint32_t, int32_t> oracle;
    std::mt19937 random(20240601);
    for (int step = 0; step < 6000; step++) {
        // With 700 keys over 6000 steps most keys come up several times, so puts also meet keys
        // that are present or were deleted.
        uint32_t key = random() % 700;
        switch (random() % 3) {
        case 0: {
            BufPtr<Cell> area = hashtable::put_block_key(table, key);
            // The record's area comes back unset, for a key that was already there too. The caller
            // must write the value; the old one is not kept.
            EXPECT_EQ(area->header, uint32_t(Type::Unset));
            *area = int_cell(step);
            oracle[key] = step;
            break;
        }
        case 1: {
            bool present = oracle.erase(key) > 0;
            EXPECT_EQ(bool(hashtable::delete_key(table, key)), present) << key;
            break;
        }
        default: {
            BufPtr<Cell> area = hashtable::get(table, key);
            auto it = oracle.find(key);
            // Fatal, because the lines below follow both the area and the iterator, and a mismatch
            // would leave one of them with nothing behind it.
            ASSERT_EQ(bool(area), it != oracle.end()) << key;
            if (area) {
                EXPECT_EQ(area->int32(), it->second) << key;
            }
        }
        }
        ASSERT_EQ(record(table)->count, oracle.size());
    }
    // Puts and deletes are equally likely, so about half of the 700 keys are present in the long
    // run. Some 350 records are more than the 197 that 256 buckets take.
    EXPECT_GT(record(table)->buckets, 256u);
}

TEST(HashTable, ValueTablesAgreeWithTheirBlockThroughEdits) {
    // The size is given because the block is empty, and table_over would otherwise pass on its
    // length of 0.
    Node table = table_over(new_block(4), hashtable::kValues, 4);
    std::vector<int32_t> oracle;
    std::mt19937 random(7);
    for (int step = 0; step < 4000; step++) {
        // Just 150 values for a block that grows far longer, so most values repeat and the chains
        // of positions get used as well as the buckets.
        int32_t value = int32_t(random() % 150);
        uint32_t where = oracle.empty() ? 0 : random() % oracle.size();
        // An empty block allows nothing but an append. Otherwise half the steps append, a quarter
        // insert and a quarter remove two cells on average, so the block gains about one cell in
        // four steps and ends near 1000.
        switch (oracle.empty() ? 0 : random() % 4) {
        case 0:
        case 1:
            hashtable::put(table, append(record(table)->values, int_cell(value)));
            oracle.push_back(value);
            break;
        case 2:
            insert_cell(table, where, int_cell(value));
            oracle.insert(oracle.begin() + where, value);
            break;
        default: {
            // The count is cut to the cells that exist from `where` on, as neither remove_range
            // nor the memmove may reach past the end.
            uint32_t count = std::min<uint32_t>(1 + random() % 3, uint32_t(oracle.size()) - where);
            remove_cells(table, where, count);
            oracle.erase(oracle.begin() + where, oracle.begin() + where + count);
        }
        }
        if (step % 250 == 0) expect_indexes(table, oracle);
    }
    expect_indexes(table, oracle);
}

TEST(HashTable, ValueTablesAgreeWithTheirBlockThroughEditsNearTheHead) {
    Node table = table_over(new_block(4), hashtable::kValues, 4);
    std::vector<int32_t> oracle;
    std::mt19937 random(11);
    auto edit = [&](bool removing) {
        // Edits fall among the first five positions, which keeps the number of cells ahead of each
        // change small.
        uint32_t where = oracle.empty() ? 0 : random() % std::min<size_t>(oracle.size(), 5);
        if (removing && !oracle.empty()) {
            uint32_t count = std::min<uint32_t>(1 + random() % 3, uint32_t(oracle.size()) - where);
            remove_cells_at_head(table, where, count);
            oracle.erase(oracle.begin() + where, oracle.begin() + where + count);
        } else {
            int32_t value = int32_t(random() % 150);
            insert_cell_at_head(table, where, int_cell(value));
            oracle.insert(oracle.begin() + where, value);
        }
    };
    // A long block first, then as many removals as insertions, then its end: the base grows past
    // what a rebuild takes back to 0, and insertions take it down again.
    for (int step = 0; step < 3000; step++) hashtable::put(table, append(record(table)->values, int_cell(step % 150)));
    oracle.resize(3000);
    for (int step = 0; step < 3000; step++) oracle[size_t(step)] = step % 150;
    for (int step = 0; step < 6000; step++) {
        // Up to step 4500 one edit in three inserts and the others remove two cells on average, so
        // the block loses about one cell a step and 3000 cells run down. After that insertions and
        // removals nearly balance, and the block may be empty at times.
        edit(step % 3 == 0 ? false : step < 4500 || random() % 2);
        if (step % 500 == 0) expect_indexes(table, oracle);
    }
    expect_indexes(table, oracle);
}

TEST(HashTable, MovedRangesKeepTheirEntries) {
    struct Case {
        uint32_t destination, first, count;
        std::vector<int32_t> after;
    } cases[] = {
        {5, 1, 2, {1, 1, 2, 3, 2, 3, 4, 5}},  // right: the two cells end at the destination
        {0, 4, 2, {2, 3, 1, 2, 3, 1, 4, 5}},  // left
        {2, 1, 3, {1, 2, 3, 1, 2, 3, 4, 5}},  // into itself: nothing moves
    };
    for (const Case& c : cases) {
        Node block = block_of_ints({1, 2, 3, 1, 2, 3, 4, 5});
        Node table = table_over(block, hashtable::kValues);
        // The block is put into its new order first; move_range changes no cells and only makes
        // the table's positions agree with it.
        for (size_t p = 0; p < c.after.size(); p++)
            mem::ptr<Cell>(mem::buffer(block)->offset)[p] = int_cell(c.after[p]);
        hashtable::move_range(table, c.destination, c.first, c.count);
        expect_indexes(table, c.after);
    }
}

TEST(HashTable, RefreshingMoreThan30000PositionsGivesUp) {
    Node table = table_over(block_of_ints({1, 2, 3}), hashtable::kValues);
    EXPECT_FALSE(hashtable::refresh_range(table, 1, 0, 0, false));
    // The count alone decides, so the table gives up without looking for 30001 cells that a block
    // of 3 does not have. Its entries must still fit the block afterwards.
    EXPECT_TRUE(hashtable::refresh_range(table, 1, 0, 30001, true));
    expect_indexes(table, {1, 2, 3});
}

TEST(HashTable, CopiesAreIndependent) {
    Node block = block_of_ints({4, 5, 4, 6, 4});
    Node table = table_over(block, hashtable::kValues);
    Node twin = kept(hashtable::copy(table, alloc::copy_series(block)));
    EXPECT_NE(record(twin)->values, record(table)->values);
    // Edits the original alone. The copy must still find 4 at 0, 2 and 4, which it could not if
    // the two tables shared their chains of positions.
    remove_cells(table, 0, 3);
    expect_indexes(table, {6, 4});
    expect_indexes(twin, {4, 5, 4, 6, 4});
}

TEST(HashTable, ClearForgetsEverything) {
    Node values = table_over(block_of_ints({1, 1, 2}), hashtable::kValues);
    Node records = kept(hashtable::init(4, nullptr, hashtable::kRecords, 1));
    hashtable::put_block_key(records, 9);
    for (Node table : {values, records}) {
        hashtable::clear(table);
        EXPECT_EQ(record(table)->count, 0u);
        EXPECT_EQ(record(table)->occupied, 0u);
        // Clearing empties the block as well as the buckets. The table stays usable, as the put
        // further down shows.
        EXPECT_EQ(mem::buffer(record(table)->values)->length(), 0u);
    }
    EXPECT_EQ(find(values, int_cell(1)), -1);
    EXPECT_FALSE(hashtable::get(records, 9));
    hashtable::put(values, append(record(values)->values, int_cell(1)));
    expect_indexes(values, {1});
}

TEST(HashTable, TablesHashedFromNodesAreRebuiltAfterNodeCompaction) {
    Node block = new_block(3);
    // Blocks hash by their node, so once a compaction has moved nodes the stored hashes no longer
    // fit the values.
    for (int32_t i = 0; i < 3; i++) append(block, block_cell(block_of_ints({i})));
    Node values = table_over(block, hashtable::kValues);
    Node records = kept(hashtable::init(4, nullptr, hashtable::kRecords, 1));
    *hashtable::put_block_key(records, 0x1234) = int_cell(5);
    EXPECT_EQ(record(values)->stamp, collector::node_cycles + 1);
    // A rebuild makes a new flags node, so comparing it with this one tells whether a lookup
    // rebuilt the table.
    uint32_t flags_before = record(values)->flags;

    // Only the count moves; no node does. The stamp, once a cycle ahead, now equals the count and
    // so marks the table as stale, while the old hashes still lead to the right cells.
    NodeCycles compacted(collector::node_cycles + 1);
    // A lookup during a collection must use the table as it is, so the stale table answers from
    // its old buckets. The first lookup after the flag is cleared makes the rebuild.
    collector::collecting = true;  // never during a collection
    EXPECT_EQ(find(values, at(block, 1)), 1);
    EXPECT_EQ(record(values)->flags, flags_before);
    collector::collecting = false;
    EXPECT_EQ(find(values, at(block, 2)), 2);
    EXPECT_NE(record(values)->flags, flags_before);
    EXPECT_EQ(record(values)->stamp, collector::node_cycles + 1);
    EXPECT_EQ(hashtable::get(records, 0x1234)->int32(), 5);
    EXPECT_EQ(record(records)->stamp, collector::node_cycles + 1);
}

// ---- Symbols ----

TEST(SymbolTable, CaseVariantsPointToTheFirstSpellingMet) {
    // A table of its own, so ids start at 1 whatever symbols the program holds. An id is one more
    // than the cell's position, hence the id - 1 in alias_of.
    Node table = table_over(new_block(4), hashtable::kNames, 4);
    auto lookup = [&](std::string_view name, bool ignore_case = false) {
        return hashtable::symbol_lookup(table, bytes(name), uint32_t(name.size()), ignore_case);
    };
    auto alias_of = [&](uint32_t id) { return at(record(table)->values, id - 1).alias(); };
    // The declarators run from left to right, which makes "foo" the first spelling met and gives
    // the ids 1, 2 and 3.
    uint32_t foo = lookup("foo"), Foo = lookup("Foo"), FOO = lookup("FOO");
    EXPECT_EQ(std::vector<uint32_t>({foo, Foo, FOO}), std::vector<uint32_t>({1, 2, 3}));
    EXPECT_EQ(alias_of(foo), -1);
    EXPECT_EQ(alias_of(Foo), int32_t(foo));
    // The alias leads straight to the first spelling, not by way of "Foo", so one step reaches it.
    EXPECT_EQ(alias_of(FOO), int32_t(foo));
    EXPECT_EQ(lookup("Foo"), Foo);
    EXPECT_EQ(lookup("fOO", true), foo);  // case ignored: the first spelling, nothing added
    EXPECT_EQ(length(record(table)->values), 3u);
    // The two accented names become symbols 4 and 5, which is why grow-0 below is number 6 and
    // grow-17 is 23.
    EXPECT_NE(lookup("\xC3\xA9t\xC3\xA9"), lookup("\xC3\x89t\xC3\x89"));  // only ASCII letters fold
    EXPECT_EQ(alias_of(lookup("\xC3\x89t\xC3\x89")), -1);

    for (int i = 0; i < 50; i++) lookup("grow-" + std::to_string(i));  // many times the first buckets
    EXPECT_GT(record(table)->buckets, 8u);
    EXPECT_EQ(lookup("FOO"), FOO);
    // A spelling not seen before, so this lookup adds a symbol. Its alias shows that the first
    // spelling is still found after the table has grown.
    EXPECT_EQ(alias_of(lookup("fOo")), int32_t(foo));
    EXPECT_EQ(lookup("grow-17"), 6u + 17u);

    BufPtr<SeriesBuffer> name = mem::buffer(at(record(table)->values, foo - 1).utf8_name());
    EXPECT_EQ(name->used_bytes(), 3u);
    // Four bytes are read where three are used: the name ends in a zero byte that its length
    // leaves out.
    EXPECT_EQ(std::string_view(mem::ptr<char>(name->offset), 4), std::string_view("foo\0", 4));
}

TEST(SymbolTable, TheGlobalTableResolvesVariants) {
    // The order counts, as the spelling met first becomes the one that the others resolve to. The
    // global table outlives the test, so these names must not turn up earlier in another case.
    uint32_t canonical = symbol_id("symbol-table-test");
    uint32_t variant = symbol_id("Symbol-Table-Test");
    EXPECT_NE(canonical, variant);
    EXPECT_EQ(symbol::resolve(canonical), canonical);
    EXPECT_EQ(symbol::resolve(variant), canonical);
    EXPECT_EQ(at(symbol::table, canonical - 1).type(), Type::Symbol);
}

// ---- The pointer map ----

TEST(PtrMap, AgreesWithAnOracleAndShrinks) {
    ptr_map::PtrMap* map = ptr_map::make(0);
    EXPECT_EQ(map->buckets, 8u);
    EXPECT_EQ(map->upper_bound, 6u);
    std::unordered_map<uint32_t, uint32_t> oracle;
    std::mt19937 random(99);
    for (int step = 0; step < 5000; step++) {
        uint32_t key = (random() % 3000) * 16;  // node-like addresses
        if (random() % 2) {
            // The answer tells whether the key was there before, so the oracle is asked before the
            // line below adds the key to it.
            EXPECT_EQ(ptr_map::put(map, key, uint32_t(step)), oracle.count(key) > 0);
            oracle[key] = uint32_t(step);
        } else {
            uint32_t* value = ptr_map::get(map, key);
            ASSERT_EQ(value != nullptr, oracle.count(key) > 0) << key;
            if (value) {
                EXPECT_EQ(*value, oracle[key]);
            }
        }
    }
    EXPECT_EQ(map->count, oracle.size());
    uint32_t buckets = map->buckets;
    // The entries number far more than 4 buckets could take, so the request has no effect and the
    // map stays usable.
    ptr_map::resize(map, 4);  // too small for the entries: refused
    EXPECT_EQ(map->buckets, buckets);
    ptr_map::destroy(map);

    map = ptr_map::make(1000);
    for (uint32_t key = 1; key <= 10; key++) ptr_map::put(map, key, key * 2);
    // By the 0.77 bound 16 buckets take 12 entries, so ten fit and the map really shrinks; the
    // loop then checks that the entries came through the move.
    ptr_map::resize(map, 16);
    EXPECT_EQ(map->buckets, 16u);
    for (uint32_t key = 1; key <= 10; key++) EXPECT_EQ(*ptr_map::get(map, key), key * 2);
    EXPECT_EQ(ptr_map::get(map, 11), nullptr);
    ptr_map::destroy(map);
    // Destroying a null map is allowed and does nothing.
    ptr_map::destroy(nullptr);
}
