/*
 * Dispatches the command line. With no arguments, or with "gui", it tries to load the desktop
 * module and hands control to the entry point that module registers. Otherwise it looks the name
 * up in the table that regcommand fills and strips the --encoding and --progress options. It then
 * warns once about an encoding that reads a named song badly and runs the command with the
 * remaining arguments. Exit status 2 covers a missing display, a missing or unloadable module, a
 * bad encoding and an unknown command.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/textenc.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

#ifdef CANZIO_GUILIB
#include <dlfcn.h>
#endif

namespace {
// A function-local static is built on first use, so regcommand works even when it is called before
// main, whatever order the globals of other files are initialised in.
std::vector<Ccommand>& table() {
    static std::vector<Ccommand> t;
    return t;
}
// Set by regguientry. It stays null when no module registered an entry, and main then reports
// guierror or a build without a desktop application.
guientry gui = nullptr;
std::string guierror;

// The desktop application is a module of its own, loaded only when it starts: the commands never
// load the toolkit. It registers its entry point and the gui command as it loads.
void loadgui() {
#ifdef CANZIO_GUILIB
    // Two candidates are tried in turn: the library beside the program, then the build's named
    // library one folder up. A missing file is skipped, and the first successful dlopen ends the
    // search.
    const std::string dir = plat::progdir();
    for (const std::string& p : {dir + "/libcanzio_gui.so", dir + "/../" CANZIO_GUILIB}) {
        if (!plat::fileexists(p)) continue;
        // RTLD_NOW resolves every symbol during the load, so an unresolved one fails here with a
        // message rather than later. RTLD_GLOBAL exports the module's symbols to whatever it loads
        // afterwards.
        if (dlopen(p.c_str(), RTLD_NOW | RTLD_GLOBAL)) return;
        const char* e = dlerror();
        // Only the last failing candidate's message survives. When dlerror has nothing, the path
        // itself is kept.
        guierror = e ? e : p;
    }
#endif
}

// Commands are listed in registration order. The gui line is added by hand only while no module
// has registered, because a loaded module puts its own gui command into the table, and --help
// never loads the module.
void usage() {
    std::printf("Usage: canzio [COMMAND [ARGS...]]\n"
                "Without a command the desktop application starts.\n\nCommands:\n");
    for (const auto& c : table()) std::printf("  %-8s %s\n", c.name, c.summary);
#ifdef CANZIO_GUILIB
    if (!gui) std::printf("  %-8s %s\n", "gui", "start the desktop application, optionally opening FILE");
#endif
    std::printf("\n'canzio COMMAND --help' describes a command. Every command takes --progress=bar (the\n"
                "default: one line on a terminal), --progress=machine (key=value lines on standard output,\n"
                "the last progress=end) or --progress=none, and prints the path it wrote last.\n"
                "Commands that read a song take --encoding NAME for its text (an iconv name such as\n"
                "cp1251, shift_jis, euc-kr, gbk, tis-620, cp1250; 'auto', the default, detects it).\n");
}

// Only these commands take --encoding. For every other command the option is left in args for the
// command's own parser, which then reports it as unknown.
bool readssong(const std::string& cmd) {
    for (const char* c : {"render", "make", "video", "cdg", "lyrics", "play", "record", "info", "batch", "score"})
        if (cmd == c) return true;
    return false;
}
// A named encoding that turns a song's text into undecodable characters or symbols is said once,
// with the one that fits, before the command reads the song.
void encwarning(const std::string& cmd, const std::vector<std::string>& args) {
    // An empty encoding means auto-detection, which needs no warning.
    const std::string enc = clisettings().encoding;
    if (enc.empty()) return;
    for (const std::string& a : args) {
        // Only arguments that exist and end in .kar, .mid or .midi are test-read. The first one
        // for which a better encoding is found gives the single warning.
        if (!(plat::hasext(a, ".kar") || plat::hasext(a, ".mid") || plat::hasext(a, ".midi")) || !plat::fileexists(a))
            continue;
        Cmidfil mf(a);
        mf.encoding = enc;
        // The trial read runs with a handler that answers every message with ok, so it shows
        // nothing. The previous handler is put back before the result is looked at.
        plat::msghandler quiet = plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
        const bool ok = mf.rdmidi();
        plat::setmsghandler(quiet);
        if (ok && !mf.encbetter.empty()) {
            std::fprintf(stderr, "canzio: %s: warning: %s: its text read as %s gives characters that cannot be right; "
                                 "it reads as %s (--encoding %s)\n",
                         cmd.c_str(), a.c_str(), enc.c_str(), mf.encbetter.c_str(), mf.encbetter.c_str());
            return;
        }
    }
}

}  // namespace

// Only consulted by sanitizer builds: fontconfig keeps a few bytes of its parsed configuration
// unreachable for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// The suppression is expected; its statistics would add lines to the one-line messages.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Appends in call order. A duplicate name is kept, but main runs the first entry that matches.
bool regcommand(const Ccommand& c) {
    table().push_back(c);
    return true;
}
const std::vector<Ccommand>& commands() { return table(); }
bool regguientry(guientry g) {
    gui = g;
    return true;
}

int main(int argc, char** argv) {
    // Commands never trigger loadgui, so they run without the toolkit even on a build that has it.
    if (argc < 2 || std::strcmp(argv[1], "gui") == 0) loadgui();
    if (argc < 2) {
        // Without a display the toolkit would abort with advice that does not help here.
        auto set = [](const char* v) { return v && *v; };
        // Any one of the three variables set to a non-empty value counts as a display.
        if (gui && !set(std::getenv("DISPLAY")) && !set(std::getenv("WAYLAND_DISPLAY")) &&
            !set(std::getenv("QT_QPA_PLATFORM"))) {
            std::fprintf(stderr, "canzio: no display was found for the desktop application; the commands work "
                                 "without one, see 'canzio --help' (for example 'canzio make song.kar')\n");
            return 2;
        }
        if (gui) return gui(argc, argv);
        if (!guierror.empty()) {
            std::fprintf(stderr, "canzio: the desktop application could not be loaded: %s\n", guierror.c_str());
            return 2;
        }
        std::fprintf(stderr, "canzio: this build has no desktop application; see 'canzio --help'\n");
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        usage();
        return 0;
    }
    if (cmd == "--version") {
        std::printf("Canzio 1.0\n");
        return 0;
    }
    for (const auto& c : table()) {
        if (cmd == c.name) {
            std::vector<std::string> args;
            bool files = false;
            // After "--" every later argument, including that "--" itself, is passed through
            // untouched. This lets a file named like an option reach the command.
            for (int i = 2; i < argc; ++i) {
                std::string a = argv[i];
                Cprogress::style st;
                files = files || a == "--";
                // Both "--encoding NAME" and "--encoding=NAME" are accepted. The substr(11) skips
                // the eleven characters of "--encoding=".
                if (!files && readssong(cmd) && (a == "--encoding" || a.rfind("--encoding=", 0) == 0)) {
                    if (a == "--encoding" && i + 1 >= argc) {
                        std::fprintf(stderr, "canzio: %s: --encoding needs a name, for example cp1251\n", cmd.c_str());
                        return 2;
                    }
                    std::string name = a == "--encoding" ? argv[++i] : a.substr(11);
                    std::string enc = userenc(name);
                    if (enc == encunknown) {
                        std::fprintf(stderr, "canzio: %s: unknown encoding '%s'\n", cmd.c_str(), name.c_str());
                        return 2;
                    }
                    clisettings().encoding = enc;
                } else if (!files && Cprogress::parsestyle(a, st)) {
                    Cprogress::setstyle(st);
                } else {
                    args.push_back(a);
                }
            }
            // The warning comes before the command runs, because the command reads the song with
            // the encoding stored above.
            encwarning(cmd, args);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "canzio: unknown command '%s'; see 'canzio --help'\n", cmd.c_str());
    return 2;
}
