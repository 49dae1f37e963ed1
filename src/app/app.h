// The desktop application's process-wide state and the services every window uses: message boxes,
// file dialogs, help pages and the main window's refresh.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "base/settings.h"

class Cmidfil;
class Cwavfil;
struct Csong;
class Cmaindlg;
class QDialog;
class QWidget;

struct Capp {
    Capp();
    ~Capp();

    std::string progdir;
    Csettings settings;

    std::unique_ptr<Cmidfil> song;  // the current song, loaded
    std::string songpath, songname;
    // The current song when it is an MP3+G (song is then null; songpath names it): its graphics
    // for the lyrics window and the video makers, its sound the current WAVE.
    std::shared_ptr<const Csong> mp3g;
    std::unique_ptr<Cwavfil> wave;  // the current WAVE file (not opened here)
    std::string wavepath, wavename;
    std::string waveof;  // the song the WAVE file was rendered or recorded from ("" unknown)
    std::string avipath, aviname;  // the AVI file is a name only

    unsigned curgen = 0;  // counts changes of the current song and WAVE file

    Cmaindlg* mainwnd = nullptr;
    QDialog* curtool = nullptr;  // the production tool now open, if any
};

Capp& theapp();

// Replacing a current file, as every tool does it: the old object goes first. A song that cannot be
// read leaves no current song (its path and name stay stored) and gives false; the caller shows its box.
// The main window is not refreshed here.
bool setcursong(const std::string& path);
// An MP3+G becomes the current song (mp3g) and its sound the current WAVE. False with err.
bool setcursound(const std::string& path, std::string& err);

// Opening a song with its own audio, in two halves: the reading and decoding, which may run on a
// worker (toolkit-free, stop read throughout, progress to lis), then the installing of what it
// made as the current files, on the window thread.
struct Copened {
    std::string path;                   // as given
    std::unique_ptr<Cmidfil> mf;        // the karaoke MIDI of its lyrics; null for an MP3+G
    std::shared_ptr<const Csong> mp3g;  // an MP3+G as read
    std::string wav;                    // its sound, decoded ("" none)
    bool ok = false;                    // the song was read (mf or mp3g)
    std::string err;                    // why the song, or else its audio, could not be read
};
struct Copenopts {
    std::string encoding, workdir;  // of the settings when the opening started
};
class Cworklis;
void opensongwork(const std::string& path, const Copenopts& o, Cworklis* lis, const std::atomic<bool>& stop,
                  Copened& out);
// False when the song was not read (then no current song is left, as setcursong leaves it).
bool installopened(Copened&& o);
Copenopts openopts();
// Whether opening path reads and decodes a song's own audio (an UltraStar, LRC, ASS or MP3+G song).
bool openswithaudio(const std::string& path);
// The MP3+G whose sound is the current WAVE, or null.
const Csong* curmp3g();
void setcurwave(const std::string& path, const std::string& of = "");
// Whether the current WAVE file goes with the current song: made from it, or of its name
// ("Song.kar" and "Song.wav") when nobody said; true without a song.
bool wavefitssong();
void setcuravi(const std::string& path);
// The current WAVE file when it is on disk: a name the converter proposed and nothing has written yet
// counts as no WAVE file for the tools that would read it.
Cwavfil* curwave();
// What a tool proposes as its output before anything is chosen: the base name of from (a song or a
// WAVE file), then tag, with ext in the working folder; empty without from.
std::string proposeout(const std::string& from, const std::string& ext, const std::string& tag = std::string());

// Asks the main window to show the current files again; callable from any thread.
void refreshmain();

// Opens one of the help pages of the program folder with the desktop's default program.
void showhelp(const char* page);

// Message boxes of the platform layer as Qt boxes on the window thread.
void installmsgboxes();
// The text a box shows a user: without the leading "Class::function" line the file classes put
// first, and naming the file the message is about (and that it is missing, when it is).
std::string boxtext(const std::string& text, const std::string& file);

// File dialogs go through a replaceable handler so that tests can answer them.
struct Cfilereq {
    // openmany: one or more files, given back one per line.
    enum kind_t { open, save, folder, openmany } kind = open;
    QString title;
    QString dir;     // initial folder
    QString filter;  // Qt form: "Text (*.a *.b);;All Files (*)"
    QString defext;  // without the dot
};
using filedlghandler = std::function<QString(QWidget* parent, const Cfilereq& req)>;
filedlghandler setfiledlghandler(filedlghandler h);  // empty: Qt's dialogs; returns the previous one
QString askfile(QWidget* parent, const Cfilereq& req);  // empty when cancelled

QString qs(const std::string& s);
std::string ss(const QString& s);

// Runs the application until its main window closes; file, when given, is opened as by File/Open.
int rungui(int argc, char** argv, const std::string& file = std::string());
