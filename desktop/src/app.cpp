#include "app.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app_state.h"
#include "auth.h"
#include "base/folders.h"
#include "base/fsutil.h"
#include "base/lock_recover.h"
#include "base/secret_file.h"
#include "capture/capture.h"
#include "capture/capture_desktop.h"
#include "capture/capture_spool.h"
#include "capture/capture_store_open.h"
#include "capture/speaker_separation.h"
#include "commands/router.h"
#include "config.h"
#include "first_page.h"
#include "main_window.h"
#include "notify_native.h"
#include "os_compat.h"
#include "platform/app_icon.h"
#include "platform/deep_link.h"
#include "platform/runtime.h"
#include "platform/start_trace.h"
#include "platform/tray.h"
#include "platform/webview.h"
#include "quit.h"
#include "recorder/desktop_layer.h"
#include "recorder/pill.h"
#include "story_sources/state.h"
#include "tray/call_apps.h"
#include "tray/reminders.h"
#include "tray/tray_menu.h"
#include "updater/updater.h"
#include "work_notes/agent.h"

namespace tolm::app {

namespace {

// How long after the first page its first view's frames are surely drawn.
constexpr std::chrono::seconds kFirstFramesSettle{3};

// The built-in configuration, loaded once; run() stops start-up when it
// did not load. Read-only.
const std::expected<config::Config, std::string> g_loaded = config::load();
const config::Config g_config = g_loaded.value_or(config::Config{});

// The tray menu's rows and clicks that belong to the updater and the call
// apps.
void connect_tray(platform::App& app) {
    auto& tray = tray_menu::services(app);
    tray.update_rows = [](platform::App& a) {
        std::vector<tray_menu::TrayRow> rows;
        for (const auto& item : updater::tray_items(updater::current(a))) {
            tray_menu::TrayRow row;
            row.id = item.id;
            row.label = item.label;
            row.enabled = item.enabled;
            rows.push_back(std::move(row));
        }
        return rows;
    };
    tray.update_action = [](platform::App& a, tray_menu::TrayAction::Native action) {
        using N = tray_menu::TrayAction::Native;
        if (action == N::CheckUpdates) updater::start_check(a, updater::CheckMode::Check);
        if (action == N::InstallUpdate) updater::start_check(a, updater::CheckMode::Install);
        if (action == N::RestartToUpdate) updater::request_update_restart(a);
    };
    tray.open_call_link = [](const std::string& url) { (void)call_apps::open_call_url(url); };
}

// Where links of the program's scheme are handed on, in the order they
// arrived. The sign-in hand-off takes them from here.
void on_links(platform::App& app, const std::vector<std::string>& links) {
    auth::handle_auth_links(app, links);
}

void assemble(platform::App& app, std::unique_ptr<commands::Router>& router) {
    // Before the windows are made: GTK gives the default icon only to
    // windows made after it is set.
    platform::app_icon::set_window_default();
    auto state = std::make_shared<AppState>();
    state->engine = std::make_unique<capture_desktop::DesktopCaptureEngine>();
    app.manage(std::move(state));
    app.manage(std::make_shared<Guarded<tray_menu::TrayState>>());
    app.manage(std::make_shared<StorySources>(secret_file::data_dir()));
    app.manage(std::make_shared<auth::PendingAuth>());
    manage_desktop_notifier(app);
    capture_store::manage_capture_store(app);
    recorder::manage_desktop_env(app);
    auto& window_services = main_window::services(app);
    window_services.show_recorder_window = [](platform::App& a) {
        return recorder::show_recorder_window(a, std::nullopt);
    };
    window_services.raise_pill_if_tolm_behind = recorder::raise_pill_if_tolm_behind;
    connect_tray(app);
    router = std::make_unique<commands::Router>(app);
    commands::register_all(*router);
}

}  // namespace

bool is_wayland_session(const EnvLookup& env) {
    if (env("WAYLAND_DISPLAY")) return true;
    auto type = env("XDG_SESSION_TYPE");
    if (!type) return false;
    std::string t = *type;
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "wayland";
}

void second_launch(platform::App& app, const std::vector<std::string>& args,
                   const std::string& cwd) {
    (void)cwd;
    platform::deep_link::open_args(app, args, g_config.deep_link_scheme);
    main_window::show_main_window(app);
}

void on_hotkey(platform::App& app, platform::hotkey::KeyState state) {
    if (state != platform::hotkey::KeyState::Pressed) return;
    main_window::show_main_window(app);
    app.emit("hotkey-new-note", nullptr);
}

std::expected<void, std::string> setup(platform::App& app) {
    // The capture store opens once the first page is up: its key may wait on
    // the keyring. A store command that comes earlier opens it and waits.
    capture_store::open_capture_store(app);
    first_page::after_first_page(app, [&app] { capture_store::begin_capture_store_open(app); });

    capture_spool::sweep(capture_spool::spool_dir());
    // Finds the coding agents in the background, so the stories page knows
    // early which writers it can offer.
    first_page::after_first_page(app, [&app] { work_notes::agent::warm_story_agents(app); });
    // What building the window and serving the first page left free.
    // The first view's frames come in a burst after the first page (the
    // sign-in card or the first loads): their drawing memory goes back once
    // they are done.
    first_page::after_first_page(app, [&app] {
        platform::release_served_assets();
        platform::runtime::return_free_memory();
        platform::runtime::spawn_after(kFirstFramesSettle, [&app] {
            app.post_main([] { platform::release_idle_drawing_memory(); });
        });
    });
    if (auto held = speaker_separation::hold_dir()) speaker_separation::sweep(*held);
    platform::start_trace::mark("spool swept");

    // Reminders first: they fire with the window hidden and after a restart.
    if (auto started = reminders::start(app, folders::app_data()); !started) {
        return std::unexpected(started.error());
    }
    platform::start_trace::mark("reminders started");

    // Deep links: listen, then the links the program started with. The
    // registration with the desktop (a file and, when it changed, the
    // desktop's slow tools) waits for the first page.
    const std::string scheme = g_config.deep_link_scheme;
    first_page::after_first_page(app, [scheme] {
        if (auto registered =
                platform::deep_link::register_scheme(g_config.identity.product_name, scheme);
            !registered) {
            std::fprintf(stderr, "[tolm] could not register the tolm-desktop:// link: %s\n",
                         registered.error().c_str());
        }
    });
    app.listen(platform::deep_link::kOpenedEvent, [&app](const platform::Json& payload) {
        if (!payload.is_array()) return;
        std::vector<std::string> links;
        for (const auto& l : payload) {
            if (!l.is_string()) return;
            links.push_back(l.get<std::string>());
        }
        on_links(app, links);
    });
    if (auto launched = platform::deep_link::links_in(app.launch_args(), scheme);
        !launched.empty()) {
        on_links(app, launched);
    }

    platform::start_trace::mark("links heard");

    // The tray icon and its first menu. Without any indicator library the
    // program runs without an icon; any other failure stops start-up.
    if (auto tray = platform::tray::create(
            tray_menu::kTrayId,
            tray_menu::tray_icon_file(folders::app_data(),
                                      platform::app_icon::png(platform::app_icon::kTrayIcon)),
            [&app](const std::string& id) { tray_menu::handle_tray_menu_event(app, id); });
        !tray) {
        if (!platform::tray::library_missing())
            return std::unexpected("the tray icon could not be built: " + tray.error());
        std::fprintf(stderr, "[tolm] running without a tray icon: %s\n", tray.error().c_str());
    }
    tray_menu::TrayView first;
    first.stale = true;
    if (auto menu = tray_menu::install_tray_menu(app, first); !menu) {
        return std::unexpected("the tray menu could not be installed: " + menu.error());
    }

    platform::start_trace::mark("tray built");

    // Before anything can replace the image: which file this process runs.
    updater::record_launch(app);
    updater::spawn_background_checks(app);
    platform::start_trace::mark("updater started");

    if (is_wayland_session(folders::process_env)) {
        std::fprintf(stderr,
                     "[tolm] Wayland session: no global new-note hotkey (New note and the tray "
                     "still work)\n");
        return {};
    }
    auto hotkey = platform::hotkey::register_new_note(
        [&app](platform::hotkey::KeyState state) { on_hotkey(app, state); });
    if (hotkey) {
        new_note_hotkey_live(app).store(true);
        tray_menu::refresh_tray_menu(app);
    } else {
        std::fprintf(stderr, "[tolm] could not register the new-note hotkey: %s\n",
                     hotkey.error().c_str());
    }
    return {};
}

void run(int argc, char** argv, RunOptions options) {
    // Before any other thread exists: a stale package image must not leak
    // into anything started later.
    if (!os_compat::appimage()) {
        ::unsetenv("APPIMAGE");
        ::unsetenv("APPDIR");
    }
    // TLS: OpenSSL 3 loads its default provider on first use; nothing to install.

    if (!g_loaded) {
        std::fprintf(stderr, "[tolm] failed to create the generated application context: %s\n",
                     g_loaded.error().c_str());
        std::fflush(nullptr);
        ::_exit(101);
    }

    std::string website_data;
    if (auto dir = folders::app_data()) {
        auto web = *dir / "webkit";
        if (auto made = fsutil::ensure_private_dir(web)) {
            website_data = web.string();
        } else {
            std::fprintf(stderr, "[tolm] page storage folder unavailable: %s\n",
                         made.error().c_str());
        }
    }

    // Made before the app, so the update source is in place from the start
    // and the restart image can be read after the app has ended.
    auto updates = std::make_shared<updater::State>();
    updates->set_source(options.update_source.value_or(updater::Source{
        g_config.updater.endpoint, g_config.updater.public_key, g_config.service_base, ""}));
    // Made by the assembly, before any command can arrive; it lives as long
    // as this frame, which never returns.
    auto router = std::make_shared<std::unique_ptr<commands::Router>>();

    platform::AppHooks hooks;
    hooks.assemble = [updates, router](platform::App& app) {
        app.manage(updates);
        assemble(app, *router);
    };
    hooks.setup = setup;
    hooks.invoke = [router](std::string name, platform::Json args, std::string window,
                            platform::InvokeReply reply) {
        (*router)->dispatch(
            commands::Call{std::move(name), std::move(args), std::move(window), std::move(reply)});
    };
    hooks.window_event = main_window::on_window_event;
    hooks.exit_requested = quit::on_exit_requested;
    hooks.exited = [](platform::App& app) { updater::apply_on_quit(app); };
    hooks.second_launch = [](platform::App& app, std::vector<std::string> args, std::string cwd) {
        second_launch(app, args, cwd);
    };

    int status =
        platform::run_app(config::web_config(g_config, website_data), std::move(hooks), argc, argv);
    // A restart into a new build replaces this process now that the loop
    // has let go of the single-instance name.
    updater::restart_if_asked(*updates);
    // Worker threads may still be inside a command; the process ends here
    // without waiting for them.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace tolm::app
