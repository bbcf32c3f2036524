/*
 * Sets bounds on what a book's pages may do and use: downloads, printing, memory, website storage
 * and the sandbox they run in, besides choosing how tiles are painted. WatchGestures feeds clicks
 * and key presses into the shared gesture record, and both OnDownloadStarted and PagePrintAllowed
 * ask that record before they let a page go on. Memory and storage limits are worked out from the
 * size of the machine or volume unless an environment variable gives a number. One flag for the
 * whole process keeps a second download from starting while a save dialog is open.
 */
#include "browser/PageBounds.h"

#include "browser/EmbeddedFonts.h"
#include "platform/SafeName.h"
#include "platform/UserGesture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtk/gtk.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

// A double click also delivers a GDK_2BUTTON_PRESS event after its plain presses; the type test
// leaves that one out, so it is not noted as a further gesture.
gboolean OnInput(GtkWidget*, GdkEvent* event, gpointer) {
    // Repeats of a held key are the same gesture.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
        platform::UserGestures().Note(platform::TUserGestures::Clock::now());
    // FALSE lets the event go on to the view; TRUE would swallow every click and key.
    return FALSE;
}

// Whether the sandbox's helpers are there and bwrap can make its namespaces
// here (it cannot in some containers and under some kernels' settings).
bool SandboxRuns(std::string& why) {
    for (const char* helper : {"bwrap", "xdg-dbus-proxy"}) {
        gchar* found = g_find_program_in_path(helper);
        const bool present = found != nullptr;
        g_free(found);
        if (!present) {
            why = std::string(helper) + " is not installed";
            return false;
        }
    }
    // A trial run of the command "true" in fresh namespaces with the root bound read-only. The
    // command itself does nothing, so a failure points to the setup. The call blocks until bwrap
    // ends.
    const gchar* argv[] = {"bwrap",         "--ro-bind", "/",    "/", "--unshare-all", "--die-with-parent",
                           "--new-session", "true",      nullptr};
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                      nullptr, nullptr, nullptr, &err, &status, &error);
    if (!spawned) {
        why = error != nullptr ? error->message : "bwrap cannot be started";
    } else if (!g_spawn_check_wait_status(status, &error)) {
        // Its own words, or else how it ended.
        const char* said = err != nullptr ? g_strstrip(err) : "";
        why = std::string("bwrap fails here: ") + (*said != '\0' ? said : error->message);
    }
    g_clear_error(&error);
    g_free(err);
    // The verdict is whether why is still empty, so the caller must pass in an empty string.
    return why.empty();
}

struct DownloadState {
    bool dialogOpen = false;
};

// There is no lock around the state, so it belongs to the thread that runs the GTK signals.
DownloadState& Downloads() {
    static DownloadState state;
    return state;
}

// Gives an empty string, never null, when the request or its address is missing, so callers can
// print it directly.
std::string DownloadAddress(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        // gtk_widget_get_toplevel returns the topmost widget even when the view sits in no window,
        // hence the type check. Without a parent the dialog still opens.
        if (GTK_IS_WINDOW(top))
            parent = GTK_WINDOW(top);
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    // GLib returns null when no download folder is configured; the home folder stands in.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                        folder != nullptr ? folder : g_get_home_dir());
    const std::string name = platform::SafeDownloadName(suggested != nullptr ? suggested : "");
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    g_message("download of %s: the save dialog proposes \"%s\"", DownloadAddress(download).c_str(),
              name.c_str());
    Downloads().dialogOpen = true;
    // This reference keeps the download alive while the dialog is open, after this handler has
    // returned. The response handler gives it back.
    g_object_ref(download);
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* download = static_cast<WebKitDownload*>(data);
                         gchar* file = response == GTK_RESPONSE_ACCEPT
                                           ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                           : nullptr;
                         if (file != nullptr) {
                             webkit_download_set_allow_overwrite(download, TRUE); // the dialog asked
                             webkit_download_set_destination(download, file);
                         } else {
                             // Any response but accept ends here. The cancel is needed because the
                             // signal was answered with TRUE, which leaves the download waiting
                             // for a destination.
                             webkit_download_cancel(download);
                         }
                         g_free(file);
                         Downloads().dialogOpen = false;
                         g_object_unref(download);
                         // GTK does not own a native dialog, so the reference from its creation is
                         // dropped here.
                         g_object_unref(dialog);
                     }),
                     download);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE; // the destination comes when the dialog is answered
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    const std::string address = DownloadAddress(download);
    // The flag is tested first, so a download refused because of an open dialog never reaches
    // Take.
    if (Downloads().dialogOpen || !platform::UserGestures().Take(platform::TUserGestures::Download,
                                                                 platform::TUserGestures::Clock::now())) {
        // The first few: a page that asks in a loop must not flood the log.
        static int told = 0;
        // told climbs to 3 and stays there; the third warning carries the note that later ones are
        // silent.
        if (told < 3 && ++told)
            g_warning("a download the reader did not ask for is cancelled: %s%s", address.c_str(),
                      told == 3 ? " (later ones are not reported)" : "");
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
}

} // namespace

// Handlers connected this way run before the view's own class handler, so the gesture is on record
// by the time the page reacts to it.
void WatchGestures(WebKitWebView* view) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(OnInput), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(OnInput), nullptr);
}

// Unset, empty and "0" all mean that software GL was not asked for. "1" gives true even with a
// render node, "0" with one gives false, and without a render node the answer is true whatever the
// variable says.
bool PaintTilesOnProcessor(const char* softwareGl, bool renderNode) {
    const bool softwareAsked =
        softwareGl != nullptr && *softwareGl != '\0' && std::strcmp(softwareGl, "0") != 0;
    return softwareAsked || !renderNode;
}

void ChooseTilePainting() {
    constexpr const char* kSwitch = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    // Only the presence of the variable counts, so an empty value also keeps the choice with the
    // user.
    if (g_getenv(kSwitch) != nullptr)
        return; // the user's own choice
    bool renderNode = false;
    std::error_code error;
    // A missing /dev/dri sets error instead of throwing; the loop is skipped and renderNode stays
    // false. A name such as renderD128 is a match.
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) {
            renderNode = true;
            break;
        }
    if (!PaintTilesOnProcessor(g_getenv("LIBGL_ALWAYS_SOFTWARE"), renderNode))
        return;
    // Page processes inherit the environment when they start, so this has to run before the first
    // of them.
    g_setenv(kSwitch, "1", FALSE);
    g_debug("no GPU to paint with: the pages are painted on the processor");
}

// Half the memory in MiB, at most 4096: 6 GiB gives 3072, 16 GiB gives 4096, and 0 stays 0.
uint64_t WebProcessMemoryLimit(uint64_t physicalBytes) {
    return std::min<uint64_t>(physicalBytes / 2 >> 20, 4096);
}

// The caller owns the returned settings and frees them with webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* NewWebProcessMemorySettings() {
    uint64_t limit = 0;
    if (const char* set = std::getenv("FOLIOQUAY_WEB_MEMORY_MB"))
        limit = std::strtoull(set, nullptr, 10);
    // strtoull yields 0 for text that does not start with a number, so such a value falls back to
    // the computed limit, as an unset variable does.
    if (limit == 0) {
        const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
        limit = WebProcessMemoryLimit(pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0);
    }
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    // Still 0 when sysconf could not tell the memory size; the engine's default settings then stay
    // as they are.
    if (limit != 0) {
        webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(limit));
        // Killed at the ceiling; checked each second, since a page can take
        // gigabytes between the engine's usual checks (30 s apart).
        webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
        webkit_memory_pressure_settings_set_poll_interval(settings, 1.0);
    }
    return settings;
}

// A tenth of the volume, at most 1 GiB: a 4 GiB volume gives 429496729 bytes, a 100 GiB one the
// full 1 GiB.
uint64_t WebsiteStorageLimit(uint64_t volumeBytes) {
    return std::min<uint64_t>(volumeBytes / 10, uint64_t{1} << 30);
}

namespace {

bool VolumeSize(const std::string& folder, uint64_t& size) {
    struct statvfs volume {};
    // Zero blocks count as failure, which also keeps WebsiteStorageRatio from dividing by zero.
    if (::statvfs(folder.c_str(), &volume) != 0 || volume.f_blocks == 0)
        return false;
    // f_blocks is counted in units of f_frsize, not f_bsize. This is the size of the whole volume,
    // not its free space.
    size = uint64_t(volume.f_blocks) * uint64_t(volume.f_frsize);
    return true;
}

} // namespace

uint64_t WebsiteStorageCeiling(const std::string& folder) {
    uint64_t size = 0;
    if (!VolumeSize(folder, size))
        return 0;
    // The variable is in MiB, so 500 means 524288000 bytes, and the volume's size caps it. A value
    // of 0 gives 0, the same answer as for an unknown volume.
    if (const char* set = std::getenv("FOLIOQUAY_STORAGE_MB"))
        return std::min<uint64_t>(std::strtoull(set, nullptr, 10) << 20, size);
    return WebsiteStorageLimit(size);
}

// Sums the space taken, not file lengths: st_blocks is in units of 512 bytes, so a sparse file
// counts only for the blocks it has. Links are not followed, and the folder's own entry is not
// counted. An error ends the walk with the sum reached so far.
uint64_t BytesOnDisk(const std::string& folder) {
    uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0)
            total += uint64_t(info.st_blocks) * 512;
    }
    return total;
}

// The ceiling as a share of the volume: about 0.1 for 4 GiB and 0.01 for 100 GiB without the
// variable. 0 means that no ceiling is known.
double WebsiteStorageRatio(const std::string& folder) {
    uint64_t size = 0;
    const uint64_t ceiling = WebsiteStorageCeiling(folder);
    if (ceiling == 0 || !VolumeSize(folder, size))
        return 0;
    return std::clamp(static_cast<double>(ceiling) / static_cast<double>(size), 0.0, 1.0);
}

void UseSandboxWhereItWorks(WebKitWebContext* context) {
    std::string why;
    if (SandboxRuns(why)) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        // The book's fonts and the configuration that names them, which
        // the page processes read (and only read).
        for (const std::string& path : BookFontSandboxPaths()) {
            // Only paths that exist at this moment are added, so UseBookFontConfiguration must
            // have made its folders before.
            if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
                webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
        }
        return;
    }
    // A sandbox that cannot run is not fatal: the pages are shown without it and the reason goes
    // to the log.
    g_warning("the pages run without the web engine's sandbox: %s", why.c_str());
}

// Connected to the context, not to a view, so it covers the downloads of every view that uses this
// context.
void WatchDownloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

bool PagePrintAllowed() {
    return platform::UserGestures().Take(platform::TUserGestures::Print,
                                         platform::TUserGestures::Clock::now());
}

} // namespace browser
