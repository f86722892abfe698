/*
 * Turns an opened export into either a full scan with cards or a quick description of it. Both
 * callers set up an Acc, pass it to read(), and then ask Reading::refusal() whether the result may
 * be used. read() opens the archive and the projects before it parses the conversations, because
 * the parse needs the project names. Only after refusal() has returned nothing is it certain that
 * some vendor is known, and both callers rely on that when they fall back to the archive's guess.
 */
#include "chat_export/scan.h"

#include <algorithm>

namespace tolm::chat_export {

namespace {

constexpr const char* kEmpty = "an empty conversations.json";
constexpr const char* kDamaged = "a damaged zip";

ExportError could_not_read(std::string format, std::optional<Vendor> vendor) {
    return ExportError{ExportError::Kind::CouldNotRead, std::move(format), vendor};
}

// One reading of conversations.json, and the judgement both callers share
// up to the point where what was read is enough.
struct Reading {
    Archive archive;
    std::vector<ExportProject> projects;
    Acc acc;
    ParseOutcome outcome;
    bool tripped = false;

    // What the conversations themselves showed outranks the guess made from the archive; both may
    // be empty.
    std::optional<Vendor> vendor() const { return acc.vendor ? acc.vendor : archive.guess; }
    bool has_projects() const { return archive.projects_entry.has_value(); }

    // The refusals that come before the conversations are counted.
    std::optional<ExportError> refusal(bool peek) const {
        // The order of these checks decides which reason is reported when several hold; a spent
        // budget outranks the rest.
        if (tripped) return ExportError{ExportError::Kind::OverBudget, {}, {}};
        // A damaged archive still names the app its conversations showed.
        if (*archive.damaged) return could_not_read(kDamaged, vendor());
        // Comes before the general stop, so that too deep a nesting is not reported as a file cut
        // off part-way.
        if (outcome.too_deep) return could_not_read(kTooDeep, vendor());
        // In a quick look, a parse that ended on its own peek stop is a success, although
        // outcome.error is set.
        const bool stopped = outcome.error && !(peek && outcome.peek_stop);
        if (stopped && !acc.vendor) return could_not_read(seen_shape(acc.keys), vendor());
        if (stopped)
            return could_not_read(format_of(*acc.vendor, has_projects()) + ", cut off part-way",
                                  vendor());
        // This check and the next leave only two ways through without acc.vendor being refused: a
        // vendor was seen, or the list was empty and archive.guess is set. Loosening either one
        // would let the callers dereference an empty optional.
        if (!acc.vendor && acc.conversations == 0 && !archive.guess)
            return could_not_read(kEmpty, std::nullopt);
        if (!acc.vendor && acc.conversations > 0)
            return could_not_read(seen_shape(acc.keys), vendor());
        return std::nullopt;
    }
};

std::expected<Reading, ExportError> read(const OpenedFile& file, Acc acc,
                                         std::function<void(Progress)> progress) {
    auto archive = open_archive(file);
    if (!archive) return std::unexpected(archive.error());
    auto projects = read_projects(*archive);
    if (!projects) return std::unexpected(projects.error());
    Reading r{std::move(*archive), std::move(*projects), std::move(acc), {}, false};
    // Must run before parse(), which gets these names through acc.
    for (const auto& p : r.projects) r.acc.project_names.emplace(p.id, p.name);
    // Shared with the entry's reader, so the flag can still be read here after the budget has been
    // moved into the clip.
    auto tripped = std::make_shared<bool>(false);
    auto budget = r.archive.entry(r.archive.conversations_entry, tripped, std::move(progress));
    if (!budget) return std::unexpected(budget.error());
    {
        Clip clip(std::move(*budget), r.acc.repairs);
        r.outcome = parse(clip, r.acc);
        // A stop in the JSON may come of damaged bytes the zip reader has
        // not checked yet: it checks the entry's length and checksum at its
        // end, so the rest is read before the stop is judged.
        if (r.outcome.error && !r.outcome.peek_stop && !*tripped && !*r.archive.damaged)
            clip.drain();
    }  // the progress callback goes with the clip
    // Copied only now because the drain above reads more bytes and may itself trip the budget.
    r.tripped = *tripped;
    return r;
}

}  // namespace

std::expected<ExportScan, ExportError> scan(const fs::path& path, const ScanFilter& filter,
                                            std::size_t room,
                                            std::function<bool(const std::string&)> is_known,
                                            std::function<void(Progress)> progress) {
    auto file = open_file(path);
    if (!file) return std::unexpected(file.error());
    Acc acc;
    acc.filter = filter;
    // A room of 40 keeps at most 40 cards; a room above kMaxKeep is cut to kMaxKeep.
    acc.keep = std::min(room, kMaxKeep);
    acc.is_known = std::move(is_known);
    auto r = read(*file, std::move(acc), std::move(progress));
    if (!r) return std::unexpected(r.error());
    if (auto refused = r->refusal(false)) return std::unexpected(*refused);
    Acc& a = r->acc;
    ExportScan out;
    // Assigns only the ScanCounts part of the result; the fields that ExportScan adds are filled
    // in below.
    static_cast<ScanCounts&>(out) = a;
    out.vendor = a.vendor ? *a.vendor : *r->archive.guess;
    out.format = format_of(out.vendor, r->has_projects());
    // Nothing is sorted here, so the newest-first order has to be in place when the parse is done.
    out.cards = std::move(a.cards);
    return out;
}

std::expected<ExportInfo, ExportError> inspect_reader(const OpenedFile& file) {
    Acc acc;
    // Goes with refusal(true) below: the first lets the parse stop early, the second accepts that
    // stop.
    acc.peek = true;
    auto r = read(file, std::move(acc), {});
    if (!r) return std::unexpected(r.error());
    if (auto refused = r->refusal(true)) return std::unexpected(*refused);
    const Acc& a = r->acc;
    ExportInfo info;
    if (!a.vendor) {  // an empty list, but the other entries name the app
        info.vendor = *r->archive.guess;
        info.format = format_of(info.vendor, r->has_projects()) + ", no conversations";
        info.projects = std::move(r->projects);
    } else if (*a.vendor == Vendor::Claude) {
        info.vendor = Vendor::Claude;
        info.format = format_of(Vendor::Claude, r->has_projects());
        info.projects = std::move(r->projects);
        info.projects_linked = a.projects_linked;
    } else {
        // The projects read from the archive are not passed on for this vendor, so the list stays
        // empty and projects_linked stays false.
        info.vendor = Vendor::ChatGpt;
        info.format = format_of(Vendor::ChatGpt, r->has_projects());
    }
    return info;
}

std::expected<ExportInfo, ExportError> inspect(const fs::path& path) {
    auto file = open_file(path);
    if (!file) return std::unexpected(file.error());
    return inspect_reader(*file);
}

platform::Json ExportInfo::to_json() const {
    // Starts as an array so that an export without projects gives [] and not null.
    platform::Json projects_json = platform::Json::array();
    for (const auto& p : projects) projects_json.push_back({{"id", p.id}, {"name", p.name}});
    platform::Json j;
    j["vendor"] = std::string(to_string(vendor));
    j["format"] = format;
    j["projects"] = std::move(projects_json);
    j["projects_linked"] = projects_linked;
    return j;
}

}  // namespace tolm::chat_export
