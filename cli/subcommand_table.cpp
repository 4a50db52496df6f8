#include "cli/subcommand.h"

namespace brenvix {

// Each defined in its own file: name, summary, options and run.
extern const SubcommandEntry kDemoEntry;
extern const SubcommandEntry kCheckEntry;
extern const SubcommandEntry kPreviewEntry;
extern const SubcommandEntry kInitEntry;
extern const SubcommandEntry kStatsEntry;
extern const SubcommandEntry kSpyEntry;
extern const SubcommandEntry kNodesEntry;
extern const SubcommandEntry kDosDoorEntry;

namespace {

// One row each.
// clang-format off
const SubcommandEntry* const kTable[] = {
    &kDemoEntry,
    &kCheckEntry,
    &kPreviewEntry,
    &kInitEntry,
    &kStatsEntry,
    &kSpyEntry,
    &kNodesEntry,
    &kDosDoorEntry,
};
// clang-format on

}  // namespace

std::span<const SubcommandEntry* const> SubcommandTable() { return kTable; }

}  // namespace brenvix
