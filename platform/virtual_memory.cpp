#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

namespace oka::platform {

namespace {

constexpr uint64_t kSpaceBytes = uint64_t(1) << 32;
// Never handed out, so that offset 0 stays an invalid address; as large as one of the system's large
// pages, so that the ranges handed out first (the heap image's) start on a boundary of them.
constexpr uint64_t kNullGuard = 2 << 20;

uint32_t page = 0;  // the system's page size, 0 until the space is reserved
uint64_t committed = 0;

// Free ranges by start offset (first fit keeps live ranges low and the free ones coalesced) and the
// sizes of the ranges handed out.
std::map<uint64_t, uint64_t> free_ranges;
std::map<uint64_t, uint64_t> used_ranges;

// The address of an offset into the space.
uint8_t* at(uint64_t offset) { return reinterpret_cast<uint8_t*>(kSpaceAddress + offset); }

// Commits `size` bytes from `offset`, whole pages that lie in one free range, on large pages where they
// cover them (advice: a system without them ignores it); false when no free range holds them or the
// system refuses. A first touch of each small page costs more than the zeroing of a large one, notably
// under a hypervisor that shadows page tables: a script that fills its memory takes a fraction of the
// page faults (sort 13,939 -> 7,292, a program making lists 156,482 -> 28,254) for a few percent more
// memory at most.
bool commit_at(uint64_t offset, uint64_t size) {
    auto free = free_ranges.upper_bound(offset);
    if (free == free_ranges.begin() || size == 0 || offset % page != 0 || size % page != 0) return false;
    free = std::prev(free);
    uint64_t free_end = free->first + free->second;
    if (free_end < offset + size || mprotect(at(offset), size, PROT_READ | PROT_WRITE) != 0) return false;
    madvise(at(offset), size, MADV_HUGEPAGE);
    // The range splits the free range it lies in.
    if (offset > free->first)
        free->second = offset - free->first;
    else
        free_ranges.erase(free);
    if (offset + size < free_end) free_ranges[offset + size] = free_end - offset - size;
    used_ranges[offset] = size;
    committed += size;
    return true;
}

bool lies_in(const CommittedRange& run, std::span<const CommittedRange> ranges) {
    return run.bytes % page == 0 && std::any_of(ranges.begin(), ranges.end(), [&](const CommittedRange& r) {
               return run.offset >= r.offset && uint64_t(run.offset) + run.bytes <= uint64_t(r.offset) + r.bytes;
           });
}

// Reads the pages of `runs` in place, run after run from byte `from` of `fd`, as few reads as the
// system allows.
bool read_runs(std::span<const CommittedRange> runs, int fd, uint64_t from) {
    std::vector<iovec> parts;
    for (const CommittedRange& run : runs) parts.push_back({at(run.offset), run.bytes});
    for (size_t first = 0; first < parts.size();) {
        ssize_t got = preadv(fd, &parts[first], int(std::min<size_t>(parts.size() - first, IOV_MAX)), off_t(from));
        if (got <= 0) return false;
        from += uint64_t(got);
        for (auto left = size_t(got); left > 0;) {
            iovec& part = parts[first];
            size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<uint8_t*>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
            if (part.iov_len == 0) first++;
        }
    }
    return true;
}

}  // namespace

void reserve_space() {
    if (page) return;
    void* wanted = reinterpret_cast<void*>(kSpaceAddress);
    void* p =
        mmap(wanted, kSpaceBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != wanted) {
        std::fputs("*** cannot reserve the 4 GiB language memory\n", stderr);
        std::exit(94);
    }
    page = uint32_t(sysconf(_SC_PAGESIZE));
    free_ranges[kNullGuard] = kSpaceBytes - kNullGuard;
}

uint32_t page_size() { return page; }

uint32_t alloc_virtual(uint32_t bytes) {
    if (!page || bytes == 0) return 0;
    uint64_t size = (uint64_t(bytes) + page - 1) / page * page;
    for (auto [start, free] : free_ranges)
        if (free >= size) return commit_at(start, size) ? uint32_t(start) : 0;
    return 0;
}

bool free_virtual(uint32_t offset) {
    auto used = used_ranges.find(offset);
    if (used == used_ranges.end()) return false;
    uint64_t start = used->first, size = used->second;
    // Give the pages back to the system but keep the addresses reserved: fresh inaccessible pages
    // replace them, which also ends a range's mapping of a file.
    mmap(at(start), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    used_ranges.erase(used);
    committed -= size;

    auto next = free_ranges.lower_bound(start);
    if (next != free_ranges.end() && next->first == start + size) {
        size += next->second;
        next = free_ranges.erase(next);
    }
    if (next != free_ranges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += size;
            return true;
        }
    }
    free_ranges[start] = size;
    return true;
}

bool is_range_start(uint32_t offset) { return used_ranges.count(offset) != 0; }

std::vector<CommittedRange> committed_ranges() {
    std::vector<CommittedRange> ranges;
    for (auto [start, size] : used_ranges) ranges.push_back({uint32_t(start), uint32_t(size)});
    return ranges;
}

bool commit_from_file(std::span<const CommittedRange> ranges, std::span<const CommittedRange> runs, int fd,
                      uint64_t from) {
    if (!page) return false;
    size_t made = 0;
    while (made < ranges.size() && commit_at(ranges[made].offset, ranges[made].bytes)) made++;
    bool whole =
        made == ranges.size() &&
        std::all_of(runs.begin(), runs.end(), [&](const CommittedRange& run) { return lies_in(run, ranges); }) &&
        read_runs(runs, fd, from);
    if (!whole)
        for (size_t i = 0; i < made; i++) free_virtual(ranges[i].offset);
    return whole;
}

uint64_t committed_bytes() { return committed; }

}  // namespace oka::platform
