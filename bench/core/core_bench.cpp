// The shared core's own speed: prepare_domain, match_suffix and the cut of the
// registrable domain, per name, over a names file repeated to a fixed count.
//
//   core_bench NAMES_FILE [--names N] [--rounds R] [--stage STAGE [--loops K]] [--answers]
//
// Every round times each stage once, interleaved, so noise falls on all of
// them alike; the best round is printed as "ns STAGE BEST MEDIAN". --stage runs
// that one loop --loops times (default once), untimed, for instruction counts:
// the difference of two loop counts is free of set-up.
// --answers prints the registrable domain of every name of the file, once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/cpu_path.h"
#include "cut_loop.h"
#include "name_file.h"
#include "lookup/cut.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/builtin_table.h"

// Named, not anonymous: the loops below take these types and keep external
// linkage, so their symbols stay as written.
namespace core_bench {

using namespace domainsuffix;

// Names held back to back with offsets, as a string column holds them, so the
// loops read memory the way the column path does.
struct Names {
    std::string bytes;
    std::vector<std::size_t> offsets{0};

    std::size_t size() const noexcept { return offsets.size() - 1; }
    std::string_view at(std::size_t i) const noexcept
    {
        return {bytes.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
    void add(std::string_view name)
    {
        bytes.append(name);
        offsets.push_back(bytes.size());
    }
};

// Keeps the compiler from dropping stores whose bytes are never read back.
inline void escape(const void *p) noexcept
{
    asm volatile("" : : "r"(p) : "memory");
}

using bench_core::Tally;

} // namespace core_bench

using core_bench::Names;
using core_bench::Tally;
using core_bench::escape;
using namespace domainsuffix;

// Outside any namespace and never inlined or cloned, so callgrind's
// --toggle-collect=bench_loop_* counts exactly these loops.
extern "C" {

// The floor: ASCII lowering of the same bytes into a scratch buffer, which is
// the least any lookup on lowered text must do.
[[gnu::noinline, gnu::noclone]] void bench_loop_lower(const Names &names, char *scratch,
                                                      Tally &tally)
{
    std::uint64_t digest = 0;
    const std::size_t count = names.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = names.at(i);
        for (std::size_t at = 0; at < name.size(); ++at) {
            const unsigned char byte = static_cast<unsigned char>(name[at]);
            scratch[at] = static_cast<char>(byte + ((static_cast<unsigned>(byte - 'A') < 26u) << 5));
        }
        escape(scratch);
        digest += name.size();
    }
    tally.digest = digest;
}

[[gnu::noinline, gnu::noclone]] void bench_loop_prepare(const Names &names, Tally &tally)
{
    Tally t;
    const std::size_t count = names.size();
    for (std::size_t i = 0; i < count; ++i) {
        PreparedDomain domain;
        if (prepare_domain(names.at(i), domain) == Preparation::ready) {
            t.digest += domain.label_count();
            ++t.answered;
        }
    }
    tally = t;
}

[[gnu::noinline, gnu::noclone]] void bench_loop_match(const Names &names, Tally &tally)
{
    const SuffixTable &table = builtin_suffix_table();
    Tally t;
    const std::size_t count = names.size();
    for (std::size_t i = 0; i < count; ++i) {
        PreparedDomain domain;
        if (prepare_domain(names.at(i), domain) != Preparation::ready) {
            continue;
        }
        const SuffixMatch match = match_suffix(table, domain, true, false);
        t.faults += match.fault ? 1 : 0;
        t.digest += match.count;
        ++t.answered;
    }
    tally = t;
}

// What privatesuffix() computes before it makes a str: the registrable domain
// as a view of the lowered text.
[[gnu::noinline, gnu::noclone]] void bench_loop_cut(const Names &names, Tally &tally)
{
    tally = bench_core::cut_loop(builtin_suffix_table(), names);
}

} // extern "C"

namespace {

enum Stage { LOWER, PREPARE, MATCH, CUT, STAGES };
constexpr const char *STAGE_NAMES[STAGES] = {"lower", "prepare", "match", "cut"};

Tally run_stage(int stage, const Names &names, char *scratch)
{
    Tally tally;
    switch (stage) {
    case LOWER:
        bench_loop_lower(names, scratch, tally);
        break;
    case PREPARE:
        bench_loop_prepare(names, tally);
        break;
    case MATCH:
        bench_loop_match(names, tally);
        break;
    default:
        bench_loop_cut(names, tally);
        break;
    }
    return tally;
}

int stage_of(const char *name)
{
    for (int s = 0; s < STAGES; ++s) {
        if (std::strcmp(name, STAGE_NAMES[s]) == 0) {
            return s;
        }
    }
    std::fprintf(stderr, "core_bench: unknown stage %s\n", name);
    std::exit(2);
}

void print_answers(const std::vector<std::string> &lines)
{
    const SuffixTable &table = builtin_suffix_table();
    for (const std::string &line : lines) {
        PreparedDomain domain;
        std::string_view answer;
        bool found = false;
        if (prepare_domain(line, domain) == Preparation::ready) {
            const SuffixMatch match = match_suffix(table, domain, true, false);
            const std::optional<std::uint64_t> skip =
                match.fault ? std::nullopt : privatesuffix_skip(domain.label_count(), match.count);
            const std::optional<std::string_view> tail =
                skip ? skip_labels(domain, domain.lowered(), *skip) : std::nullopt;
            if (tail) {
                answer = *tail;
                found = true;
            }
        }
        // "-" for no answer: an answer is never empty and never a lone dash.
        std::printf("%.*s\n", found ? static_cast<int>(answer.size()) : 1,
                    found ? answer.data() : "-");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: core_bench NAMES_FILE [--names N] [--rounds R] [--stage "
                     "lower|prepare|match|cut [--loops K]] [--answers]\n");
        return 2;
    }
    std::size_t wanted = 1000000;
    int rounds = 9;
    int only = -1;
    int loops = 1;
    bool answers = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--names" && i + 1 < argc) {
            wanted = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--stage" && i + 1 < argc) {
            only = stage_of(argv[++i]);
        } else if (arg == "--loops" && i + 1 < argc) {
            loops = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--answers") {
            answers = true;
        } else {
            std::fprintf(stderr, "core_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    const std::vector<std::string> lines = bench_core::read_lines("core_bench", argv[1]);
    if (lines.empty()) {
        std::fprintf(stderr, "core_bench: %s holds no names\n", argv[1]);
        return 2;
    }
    if (answers) {
        print_answers(lines);
        return 0;
    }
    Names names;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        const std::string &line = lines[i % lines.size()];
        names.add(line);
        longest = std::max(longest, line.size());
    }
    std::vector<char> scratch(longest + 1);

    if (only >= 0) {
        Tally tally;
        for (int pass = 0; pass < loops; ++pass) {
            tally = run_stage(only, names, scratch.data());
        }
        std::printf("digest %s %llu %llu %llu\n", STAGE_NAMES[only],
                    static_cast<unsigned long long>(tally.digest),
                    static_cast<unsigned long long>(tally.answered),
                    static_cast<unsigned long long>(tally.faults));
        return tally.faults == 0 ? 0 : 1;
    }

    // One untimed pass of the whole lookup first: pages, caches, branch history.
    run_stage(CUT, names, scratch.data());
    std::vector<double> ns[STAGES];
    Tally last[STAGES];
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < STAGES; ++s) {
            const auto start = std::chrono::steady_clock::now();
            last[s] = run_stage(s, names, scratch.data());
            const auto stop = std::chrono::steady_clock::now();
            ns[s].push_back(std::chrono::duration<double, std::nano>(stop - start).count() /
                            static_cast<double>(names.size()));
        }
    }
    std::printf("# core_bench: %zu names (%zu distinct lines repeated), %d interleaved rounds, "
                "one thread\n",
                names.size(), lines.size(), rounds);
    std::printf("cpu_path %s\n", cpu_path_name(cpu_path()));
    std::printf("# columns: ns STAGE BEST MEDIAN (ns per name)\n");
    for (int s = 0; s < STAGES; ++s) {
        std::vector<double> sorted = ns[s];
        std::sort(sorted.begin(), sorted.end());
        std::printf("ns %s %.2f %.2f\n", STAGE_NAMES[s], sorted.front(),
                    sorted[sorted.size() / 2]);
    }
    std::uint64_t faults = 0;
    for (int s = 0; s < STAGES; ++s) {
        std::printf("digest %s %llu %llu %llu\n", STAGE_NAMES[s],
                    static_cast<unsigned long long>(last[s].digest),
                    static_cast<unsigned long long>(last[s].answered),
                    static_cast<unsigned long long>(last[s].faults));
        faults += last[s].faults;
    }
    return faults == 0 ? 0 : 1;
}
