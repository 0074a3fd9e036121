// The column path's own cost: privatesuffix over a whole column at one thread
// (answer_chunks, as _columns runs it, through the table's view as the modules
// read it) against the bare core's prepare, match and cut over the same rows
// and the same view, in interleaved rounds. What the column path costs beyond
// the core is its machinery: reading rows, writing answers, offsets and bits.
//
//   column_bench NAMES_FILE [--names N] [--rounds R] [--stage STAGE [--loops K]]
//
// Stages: cut (the bare core), column (a string column in, string answers
// out), column_views (a string_view column in, the answers exported as
// string_view, as a Polars Series goes). Prints "ns STAGE BEST MEDIAN" per
// stage; --stage runs one loop --loops times, untimed, for instruction counts.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columns/answer_column.h"
#include "columns/column_job.h"
#include "columns/string_column.h"
#include "cut_loop.h"
#include "name_file.h"
#include "lookup/cut.h"
#include "lookup/match.h"
#include "lookup/prepare.h"
#include "table/builtin_table.h"

namespace domainsuffix {
void load_table_view() noexcept; // table_view.cpp
}

namespace column_bench {

using namespace domainsuffix;

// The rows as a string column and as a string_view column holds them.
struct Rows {
    std::string bytes;
    std::vector<std::int32_t> offsets{0};
    std::vector<BinaryView> views;
    StringChunk strings;
    StringChunk string_views;
    const char *variadic[1] = {nullptr};
    std::int64_t variadic_size = 0;

    std::size_t size() const noexcept { return offsets.size() - 1; }
    std::string_view at(std::size_t i) const noexcept
    {
        return {bytes.data() + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
    }
};

void fill_chunks(Rows &rows)
{
    const auto count = static_cast<std::int64_t>(rows.size());
    rows.views.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view text = rows.at(i);
        BinaryView &view = rows.views[i];
        std::memset(&view, 0, sizeof view);
        view.length = static_cast<std::int32_t>(text.size());
        if (text.size() <= VIEW_INLINE_LIMIT) {
            std::memcpy(view.rest, text.data(), text.size());
        } else {
            const std::int32_t buffer = 0;
            const std::int32_t offset = rows.offsets[i];
            std::memcpy(view.rest, text.data(), 4);
            std::memcpy(view.rest + 4, &buffer, 4);
            std::memcpy(view.rest + 8, &offset, 4);
        }
    }
    rows.strings.layout = StringLayout::offsets32;
    rows.strings.length = count;
    rows.strings.offsets32 = rows.offsets.data();
    rows.strings.data = rows.bytes.data();
    rows.variadic[0] = rows.bytes.data();
    rows.variadic_size = static_cast<std::int64_t>(rows.bytes.size());
    rows.string_views.layout = StringLayout::views;
    rows.string_views.length = count;
    rows.string_views.views = rows.views.data();
    rows.string_views.variadic = rows.variadic;
    rows.string_views.variadic_sizes = &rows.variadic_size;
    rows.string_views.variadic_count = 1;
}

using bench_core::Tally;

} // namespace column_bench

using column_bench::Rows;
using column_bench::Tally;
using namespace domainsuffix;

// Never inlined, so callgrind's --toggle-collect=bench_loop_* counts them.
extern "C" {

// core_bench's cut, over the view: the registrable domain as a view of the
// lowered text.
[[gnu::noinline, gnu::noclone]] void bench_loop_cut(const Rows &rows, Tally &tally)
{
    tally = bench_core::cut_loop(builtin_suffix_table(), rows);
}

[[gnu::noinline, gnu::noclone]] void bench_loop_column(const StringChunk &input, bool views,
                                                       Tally &tally)
{
    ColumnSwitches switches;
    switches.table = &builtin_suffix_table();
    switches.views = views;
    JobOutcome outcome;
    AnswerColumn *column = answer_chunks(ColumnQuery::privatesuffix, switches, input.layout,
                                         &input, 1, false, 1, InterruptCheck{}, outcome);
    if (column == nullptr || (views && !column->views && !add_views(*column))) {
        ++tally.faults;
    } else {
        const AnswerChunk &chunk = column->chunks[0];
        tally.digest = chunk.text.size;
        tally.answered = static_cast<std::uint64_t>(chunk.length - chunk.null_count);
    }
    if (column != nullptr) {
        release(column);
    }
}

} // extern "C"

namespace {

enum Stage { CUT, COLUMN, COLUMN_VIEWS, STAGES };
constexpr const char *STAGE_NAMES[STAGES] = {"cut", "column", "column_views"};

Tally run_stage(int stage, const Rows &rows)
{
    Tally tally;
    switch (stage) {
    case CUT:
        bench_loop_cut(rows, tally);
        break;
    case COLUMN:
        bench_loop_column(rows.strings, false, tally);
        break;
    default:
        bench_loop_column(rows.string_views, true, tally);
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
    std::fprintf(stderr, "column_bench: unknown stage %s\n", name);
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: column_bench NAMES_FILE [--names N] [--rounds R] "
                             "[--stage cut|column|column_views [--loops K]]\n");
        return 2;
    }
    std::size_t wanted = 0; // 0: each line once
    int rounds = 9;
    int only = -1;
    int loops = 1;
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
        } else {
            std::fprintf(stderr, "column_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    load_table_view();
    const std::vector<std::string> lines = bench_core::read_lines("column_bench", argv[1]);
    if (lines.empty()) {
        std::fprintf(stderr, "column_bench: %s holds no names\n", argv[1]);
        return 2;
    }
    if (wanted == 0) {
        wanted = lines.size();
    }
    Rows rows;
    for (std::size_t i = 0; i < wanted; ++i) {
        rows.bytes.append(lines[i % lines.size()]);
        if (rows.bytes.size() > 0x7fffffff) {
            std::fprintf(stderr, "column_bench: the names pass 2 GiB\n");
            return 2;
        }
        rows.offsets.push_back(static_cast<std::int32_t>(rows.bytes.size()));
    }
    column_bench::fill_chunks(rows);

    if (only >= 0) {
        Tally tally;
        for (int pass = 0; pass < loops; ++pass) {
            tally = run_stage(only, rows);
        }
        std::printf("digest %s %llu %llu %llu\n", STAGE_NAMES[only],
                    static_cast<unsigned long long>(tally.digest),
                    static_cast<unsigned long long>(tally.answered),
                    static_cast<unsigned long long>(tally.faults));
        return tally.faults == 0 ? 0 : 1;
    }

    // One untimed pass of each first: pages, caches, branch history.
    for (int s = 0; s < STAGES; ++s) {
        run_stage(s, rows);
    }
    std::vector<double> ns[STAGES];
    Tally last[STAGES];
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < STAGES; ++s) {
            const auto start = std::chrono::steady_clock::now();
            last[s] = run_stage(s, rows);
            const auto stop = std::chrono::steady_clock::now();
            ns[s].push_back(std::chrono::duration<double, std::nano>(stop - start).count() /
                            static_cast<double>(rows.size()));
        }
    }
    std::printf("# column_bench: %zu rows (%zu distinct lines), %d interleaved rounds, one "
                "thread\n",
                rows.size(), lines.size(), rounds);
    std::printf("# columns: ns STAGE BEST MEDIAN (ns per row)\n");
    std::uint64_t faults = 0;
    for (int s = 0; s < STAGES; ++s) {
        std::vector<double> sorted = ns[s];
        std::sort(sorted.begin(), sorted.end());
        std::printf("ns %s %.2f %.2f\n", STAGE_NAMES[s], sorted.front(),
                    sorted[sorted.size() / 2]);
        faults += last[s].faults;
    }
    // The column's answers are the cut's: the same count and the same bytes.
    for (int s = COLUMN; s < STAGES; ++s) {
        if (last[s].answered != last[CUT].answered || last[s].digest != last[CUT].digest) {
            std::fprintf(stderr, "column_bench: %s answered %llu rows in %llu bytes, the cut "
                                 "%llu in %llu\n",
                         STAGE_NAMES[s], static_cast<unsigned long long>(last[s].answered),
                         static_cast<unsigned long long>(last[s].digest),
                         static_cast<unsigned long long>(last[CUT].answered),
                         static_cast<unsigned long long>(last[CUT].digest));
            ++faults;
        }
    }
    return faults == 0 ? 0 : 1;
}
