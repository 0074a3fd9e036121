/*
 * Runs the builder's steps in order: list text to rules, rules to table, then the indexes, with
 * checks between them. generate_table parses the text and adds the figures at the end;
 * build_checked_table does what lies between and can also be given rules that were not read by
 * generate_table. The first failure ends the run, so a later step can rely on what the earlier
 * ones established.
 */
#include "builder/generate.h"

#include <utility>

#include "builder/path_index.h"
#include "builder/sha256.h"

namespace table_gen {

std::optional<ListError> generate_table(std::string_view list_text, const FieldLimits &limits,
                                        Generated &out)
{
    out = Generated{};
    if (auto error = parse_list(list_text, out.list)) {
        return error;
    }
    if (auto error = build_checked_table(out.list, sha256_hex(list_text), limits, out.table)) {
        return error;
    }
    const domainsuffix::SuffixTable view = table_view(out.table);
    out.figures = table_figures(view);
    out.index_figures = child_index_figures(view);
    return std::nullopt;
}

std::optional<ListError> build_checked_table(const ParsedList &list, std::string_view checksum,
                                             const FieldLimits &limits, BuiltTable &out)
{
    if (auto error = build_table(list, checksum, limits, out)) {
        return error;
    }
    const domainsuffix::SuffixTable view = table_view(out);
    std::vector<std::string> names;
    std::optional<std::string> broken = validate_table(view, &names);
    if (!broken) {
        broken = check_rules_in_table(view, list.rules, &names);
    }
    names = {};
    if (!broken) {
        out.child_index = build_child_index(view);
        // A fresh view, because the one taken above predates child_index and would not show it.
        broken = check_child_index(table_view(out));
    }
    if (!broken) {
        PathArrays path = build_path_arrays(view);
        out.path_index = std::move(path.index);
        out.path_edges = std::move(path.edges);
        out.path_heads = std::move(path.heads);
        broken = check_path_arrays(table_view(out));
    }
    if (broken) {
        // A failed check points to no line of the list, so the last line is given instead.
        return ListError{list.last_line, std::string(INTERNAL_ERROR) + *broken};
    }
    return std::nullopt;
}

} // namespace table_gen
