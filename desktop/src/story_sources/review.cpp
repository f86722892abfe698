// The member's review of the inbox and the road of a note to the service:
// reading, editing, skipping, seen and read marks, ticks, the confirmation,
// the upload payload and the notes the service took. The store decides
// about each note; these bodies only check, lock and answer.
#include <type_traits>

#include "story_sources/commands.h"

namespace tolm::story_sources {

namespace store = work_notes::store;

namespace {

using Sources = store::Sources;

// The queue of the signed-in member, where their seed files live.
std::optional<fs::path> queue_of(const StorySourcesState& state) {
    if (!state.sources) return std::nullopt;
    return state.sources->owner.queue_dir(state.sources->data_dir);
}

}  // namespace

std::expected<std::optional<story_seeds::QueueOwner>, std::string> bound_owner(const For& who) {
    if (!who.sent()) return std::nullopt;
    auto owner = owner_from(who.tenant_id.value_or(""), who.member_id.value_or(""));
    if (!owner) return std::unexpected(owner.error());
    return *owner;
}

namespace {

// The frame of the commands that only need a signed-in member: the checks
// and the store operation in one stretch of the lock, the snapshot in a
// second, so whatever ran between the two shows in the answer.
template <class Op>
Answer with_signed_in(StorySources& shared, const For& who, Op op) {
    using Got = decltype(op(std::declval<StorySourcesState&>(), std::declval<Sources&>()));
    std::optional<Got> got;
    {
        auto owner = bound_owner(who);
        if (!owner) return std::unexpected(owner.error());
        auto state = lock_recover(shared);
        auto sources = *owner ? signed_in_as(*state, **owner) : signed_in(*state);
        if (!sources) return std::unexpected(sources.error());
        got.emplace(op(*state, **sources));
    }
    if (!*got) return std::unexpected(got->error());
    platform::Json snapshot;
    {
        auto state = lock_recover(shared);
        snapshot = story_snapshot(*state);
    }
    if constexpr (std::is_same_v<typename Got::value_type, void>) {
        return snapshot;
    } else {
        return std::move(**got)(std::move(snapshot));
    }
}

// An answer that pairs a result with the snapshot, keys in the given order.
platform::Json paired(std::string_view key, platform::Json value, platform::Json snapshot) {
    platform::Json out = platform::Json::object();
    out[std::string(key)] = std::move(value);
    out["snapshot"] = std::move(snapshot);
    return out;
}

using Pair = std::function<platform::Json(platform::Json)>;

// The owner-bound frame: owner ids first (before the lock), then signed
// in, the same owner and, when asked for, the word list, then the store.
template <class Op>
auto with_owner(StorySources& shared, const Owned& args, bool needs_terms, Op op)
    -> std::expected<decltype(op(std::declval<StorySourcesState&>(), std::declval<Sources&>(),
                                 std::shared_ptr<const work_notes::redact::RedactionConfig>())),
                     std::string> {
    auto owner = owner_from(args.tenant_id, args.member_id);
    if (!owner) return std::unexpected(owner.error());
    auto state = lock_recover(shared);
    auto sources = signed_in_as(*state, *owner);
    if (!sources) return std::unexpected(sources.error());
    std::shared_ptr<const work_notes::redact::RedactionConfig> terms;
    if (needs_terms) {
        auto loaded = terms_of(**sources);
        if (!loaded) return std::unexpected(loaded.error());
        terms = *loaded;
    }
    return op(*state, **sources, terms);
}

// The outcome of a store operation whose value the answer does not carry.
template <class T>
std::expected<void, std::string> done(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

platform::Json snapshot_of(StorySources& shared) {
    auto state = lock_recover(shared);
    return story_snapshot(*state);
}

}  // namespace

Answer list(StorySources& shared) { return snapshot_of(shared); }

Answer edit(StorySources& shared, const std::string& id, std::string_view title,
            std::string_view text, const For& who) {
    return with_signed_in(shared, who, [&](StorySourcesState&, Sources& s) {
        return done(s.store.edit(id, title, text));
    });
}

Answer skip(StorySources& shared, const std::vector<std::string>& ids, std::int64_t now,
            const For& who) {
    return with_signed_in(shared, who, [&](StorySourcesState& state, Sources& s) {
        return done(s.store.skip(ids, now, queue_of(state)));
    });
}

Answer unskip(StorySources& shared, const std::vector<std::string>& ids, std::int64_t now,
              const For& who) {
    return with_signed_in(shared, who, [&](StorySourcesState&, Sources& s) {
        auto cleared = s.store.unskip_many(ids, now);
        if (!cleared) return std::expected<Pair, std::string>(std::unexpected(cleared.error()));
        return std::expected<Pair, std::string>(
            Pair([cleared = std::move(*cleared)](platform::Json snapshot) {
                return paired("cleared", platform::Json(cleared), std::move(snapshot));
            }));
    });
}

Answer delete_now(StorySources& shared, const std::string& id, std::int64_t now, const For& who) {
    return with_signed_in(
        shared, who, [&](StorySourcesState&, Sources& s) { return s.store.delete_now(id, now); });
}

Answer mark_seen(StorySources& shared, const std::vector<std::string>& ids, std::int64_t now,
                 const For& who) {
    return with_signed_in(shared, who, [&](StorySourcesState&, Sources& s) {
        return done(s.store.mark_previewed(ids, now));
    });
}

Answer mark_read(StorySources& shared, const std::vector<store::StoryReadItem>& items,
                 std::int64_t now, const For& who) {
    return with_signed_in(shared, who, [&](StorySourcesState&, Sources& s) {
        auto read = s.store.mark_read(items, now);
        if (!read) return std::expected<Pair, std::string>(std::unexpected(read.error()));
        // Built as a plain JSON object, so its keys, and those of the
        // snapshot inside it, come out in alphabetical order; the page
        // reads them by name.
        return std::expected<Pair, std::string>(
            Pair([read = std::move(*read)](platform::Json snapshot) {
                nlohmann::json out = nlohmann::json::object();
                out["read"] = read;
                out["snapshot"] = nlohmann::json::parse(snapshot.dump());
                return platform::Json(out);
            }));
    });
}

Answer ack_restored(StorySources& shared) {
    return with_signed_in(shared, {}, [](StorySourcesState&, Sources& s) {
        // For this run only: the flag is not saved and the file is not touched.
        s.store.restored = false;
        return std::expected<void, std::string>{};
    });
}

std::string text_hash(std::string_view title, std::string_view body) {
    return store::text_hash(title, body);
}

Answer tick(StorySources& shared, const std::string& id, std::int64_t now, const For& who) {
    return with_signed_in(shared, who, [&](StorySourcesState&, Sources& s) {
        using Ticked = std::expected<Pair, std::string>;
        auto terms = terms_of(s);
        if (!terms) return Ticked(std::unexpected(terms.error()));
        auto ticked = s.store.tick(id, **terms, now);
        if (!ticked) return Ticked(std::unexpected(ticked.error()));
        auto text = store::write_tick_outcome(ticked->first);
        if (!text) return Ticked(std::unexpected(text.error()));
        return Ticked(Pair([outcome = platform::Json::parse(*text)](platform::Json snapshot) {
            return paired("outcome", outcome, std::move(snapshot));
        }));
    });
}

Answer untick(StorySources& shared, const std::string& id, const For& who) {
    return with_signed_in(shared, who,
                          [&](StorySourcesState&, Sources& s) { return done(s.store.untick(id)); });
}

Answer confirm(StorySources& shared, const Owned& args, std::int64_t now) {
    auto done = with_owner(shared, args, true, [&](StorySourcesState&, Sources& s, auto terms) {
        return s.store.confirm(args.ids, *terms, now);
    });
    if (!done) return std::unexpected(done.error());
    if (!*done) return std::unexpected(done->error());
    auto text = store::write_confirm_outcome(**done);
    if (!text) return std::unexpected(text.error());
    return paired("outcome", platform::Json::parse(*text), snapshot_of(shared));
}

Answer upload_payload(StorySources& shared, const Owned& args) {
    auto done = with_owner(shared, args, true, [&](StorySourcesState&, Sources& s, auto terms) {
        return s.store.upload_payload(args.ids, *terms);
    });
    if (!done) return std::unexpected(done.error());
    if (!*done) return std::unexpected(done->error());
    auto text = store::write_upload_payload(**done);
    if (!text) return std::unexpected(text.error());
    return platform::Json::parse(*text);
}

Answer mark_uploaded(StorySources& shared, const Owned& args) {
    auto done = with_owner(shared, args, false, [&](StorySourcesState& state, Sources& s, auto) {
        return s.store.mark_uploaded(args.ids, queue_of(state));
    });
    if (!done) return std::unexpected(done.error());
    if (!*done) return std::unexpected(done->error());
    return snapshot_of(shared);
}

}  // namespace tolm::story_sources
