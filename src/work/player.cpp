/*
 * Plays either a MIDI song through Csongply or a WAVE file through the file's own output, and
 * keeps the state, total and position in µs for the dialog. init, songloaded and waveloaded choose
 * the files and the mode, afterload sets the state, play goes to playsong or playwave, and pause,
 * stop and close tear down whichever output is open. Notices from the song loop come from another
 * thread and are posted to the window thread. The alive token drops them once the player is gone,
 * and the gen counter drops those from an older play-back. A WAVE file is fed buffer by buffer
 * from onwave, through a Cstretch when key or speed differ from the written ones.
 */
#include "work/player.h"

#include "song/song.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include "audio/stretch.h"
#include "audio/wavfil.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/alsaenum.h"
#include "platform/msgbox.h"
#include "platform/notify.h"
#include "platform/sysinfo.h"
#include "work/guide.h"

namespace playmsg {
// Box texts and captions, shared with the dialog through the header's extern declarations.
const char* const badsong =
    "The MIDI/KAR file selected could not be loaded\nIt either does not exist, or it is corrupt\n"
    "or it has an unknown format\nPlease select another MIDI/KAR file and try again";
const char* const badsongcap = "Couldn't load MIDI/KAR file";
const char* const unknown =
    "The program doesn't know how to process the file selected\nPlease choose another file and try again";
const char* const unknowncap = "Unknown file type";
const char* const badwave = "The WAVE file selected appears to be corrupt\nPlease select another WAVE file and try again";
const char* const badwavecap = "Invalid Wave file";
const char* const emptywave = "The WAVE file selected is empty\nPlease select another WAVE file and try again";
const char* const emptywavecap = "Wave file empty";
const char* const waveout =
    "The Wave output device is not ready. Possible causes:\n1) There is another application using the "
    "device\n2) Your computer doesn't have sound output capabilities";
const char* const waveoutcap = "Wave output busy";
const char* const midiout =
    "The MIDI output device is not ready. Possible causes:\n1) There is another application using the "
    "device\n2) Your computer doesn't have MIDI output capabilities";
const char* const midioutcap = "MIDI output busy";
const char* const lostcap = "Sound device lost";
}  // namespace playmsg

// Unlike dropkind, this also takes ".midi" and puts no bound on the length of the path.
filekind browsekind(const std::string& path) {
    if (plat::hasext(path, ".kar") || plat::hasext(path, ".mid") || plat::hasext(path, ".midi")) return filekind::song;
    if (plat::hasext(path, ".wav")) return filekind::wave;
    return filekind::unknown;
}

filekind dropkind(const std::string& path) {
    // A name shorter than 6 characters or longer than maxpath is refused before any extension is
    // looked at.
    if (path.size() < 6 || path.size() > maxpath) return filekind::unknown;
    if (plat::hasext(path, ".wav")) return filekind::wave;
    if (plat::hasext(path, ".kar") || plat::hasext(path, ".mid")) return filekind::song;
    return filekind::unknown;
}

bool iskar(const std::string& name) {
    if (plat::hasext(name, ".kar")) return true;
    // Songs of the other karaoke formats come with their lyrics too.
    songfmt f;
    // songformat must succeed. Its kar and mp3g results do not count, so a kar song only passes
    // through the extension test above.
    return songformat(name, f) && f != songfmt::kar && f != songfmt::mp3g;
}

namespace {
// The default icon is a warning; the device-busy boxes pass mbicon::error explicitly.
void warn(const char* text, const char* caption, plat::mbicon icon = plat::mbicon::warning) {
    plat::msgbox(text, caption, icon);
}
}  // namespace

// sp reports to this object through Csongply::Clis with the clock given; wnd must pump the posted
// calls.
Cplayer::Cplayer(plat::Cnotify* wnd, Clis* lis, Cplayclock& clock) : sp(this, clock), wnd(wnd), lis(lis) {}

// close() ends any play-back through the usual paths, and sp.stop() then ends the song player even
// when nothing was playing.
Cplayer::~Cplayer() {
    close();
    sp.stop();
}

// Only this player owns alive, so once it is destroyed the weak token cannot lock and the posted
// call is skipped.
void Cplayer::post(std::function<void()> fn) {
    std::weak_ptr<int> tok = alive;
    wnd->post([tok, fn = std::move(fn)] {
        if (tok.lock()) fn();
    });
}

bool Cplayer::haslyrics() const { return song && iskar(song->name()); }

// Worked example: with only a song, wavemode is false, the state is stopped and total is the
// song's duration. With both files, wave mode wins and total comes from the WAVE file, but the
// song is still loaded so setmode(false) can switch. With neither, the state stays plnone.
void Cplayer::init(Cmidfil* s, Cwavfil* w) {
    song = s;
    wave = w;
    wavemode = wave || !song;
    lyrmode = 0;
    state = plnone;
    position = 0;
    if (wavemode && wave) {
        total = wave->getdur();
        state = plstopped;
    } else if (!wavemode) {
        state = plstopped;
    }
    if (song) {
        sp.load(*song);
        lyrmode = iskar(song->name()) ? 1 : 0;
        if (!wavemode) total = sp.duration();
    }
}

// A null song shows the box and falls back to wave mode; the state is left for afterload to set.
void Cplayer::songloaded(Cmidfil* s) {
    song = s;
    if (s) {
        sp.load(*s);
        total = sp.duration();
        wavemode = false;
        lyrmode = iskar(s->name()) ? 1 : 0;
    } else {
        warn(playmsg::badsong, playmsg::badsongcap);
        sp.clear();
        wavemode = true;
    }
}

// Always switches to wave mode and rewinds. With a null file total becomes 0, and afterload then
// gives plnone.
void Cplayer::waveloaded(Cwavfil* w) {
    wave = w;
    total = w ? w->getdur() : 0;
    position = 0;
    wavemode = true;
}

void Cplayer::afterload() {
    if ((wavemode && wave) || (!wavemode && song)) {
        state = plstopped;
    } else {
        position = 0;
        state = plnone;
    }
    if (lis) lis->changed();
}

// Refused while playing or paused, or when the file of the requested mode is missing. Back in song
// mode, a song that is still loaded keeps its position.
void Cplayer::setmode(bool w) {
    if (state == plplaying || state == plpaused || w == wavemode) return;
    if (!w) {
        if (!song) return;
        wavemode = false;
        if (!sp.loaded()) {
            sp.load(*song);
            position = 0;
        }
        total = sp.duration();
    } else {
        if (!wave) return;
        wavemode = true;
        total = wave->getdur();
        position = 0;
    }
    state = plstopped;
    if (lis) lis->changed();
}

void Cplayer::setlyrics(int mode) {
    lyrmode = std::clamp(mode, 0, 2);
    if (lis) lis->changed();
}

bool Cplayer::play() {
    if (state != plstopped && state != plpaused) return false;
    // gen is raised before anything starts, so syllable and end notices still queued from the
    // previous play-back are dropped by onsyll and onend.
    ++gen;
    lostmsg.clear();
    bool ok = wavemode ? playwave() : playsong();
    if (ok) {
        state = plplaying;
        if (lis) lis->changed();
    }
    return ok;
}

bool Cplayer::playsong() {
    if (!song) return false;
    // from keeps the chosen start, and heard() uses it as its lower bound while the song plays.
    from = position;
    if (lyrmode && lis) lis->lyropen(from, false);
    Csongply::Copts o;
    o.seek = from;
    o.mutes = &chaninfo();
    o.lyrics = lyrmode != 0;
    o.key = key;
    o.speed = speed / 100.0;
    // The guide channel is looked up in the song unless guide is guideon, which passes -1.
    o.guidechan = guide != guideon ? guidechan(*song, melody) : -1;
    o.guide = guide;
    position = 0;
    if (!sp.start(*song, midiout, wnd, o)) {
        if (lis) lis->lyrclose();
        // The position chosen stays for the next try.
        position = from;
        warn(playmsg::midiout, playmsg::midioutcap, plat::mbicon::error);
        return false;
    }
    return true;
}

bool Cplayer::playwave() {
    if (!wave) return false;
    // Order: open for reading, refuse an empty file, seek, note where the device starts, set up
    // the stretcher, then open the lyrics and the output. Each failure undoes only what was
    // already done.
    if (!wave->openrd()) {
        warn(playmsg::badwave, playmsg::badwavecap);
        return false;
    }
    if (wave->getframes() == 0) {
        wave->closerd();
        warn(playmsg::emptywave, playmsg::emptywavecap);
        return false;
    }
    wave->seekus(position);
    // The cursor the seek actually reached is used, not the position asked for. Worked example:
    // cursor 441000 at 44100 Hz gives 10e6 µs. A rate of 0 gives 0.
    wavestart = wave->getrate() ? double(wave->getcursor()) * 1e6 / wave->getrate() : 0;
    outframes = 0;
    str.reset();
    if (key || speed != 100) stretchwave();
    if (lyrmode && lis) lis->lyropen(position, true);
    std::weak_ptr<int> tok = alive;
    // The callback holds only the weak token, so a device notice arriving after destruction does
    // nothing.
    bool ok = wave->woopen(waveout, wnd, [this, tok](plat::note what, int) {
        if (tok.lock()) onwave(static_cast<int>(what));
    });
    if (!ok) {
        if (lis) lis->lyrclose();
        wave->closerd();
        warn(playmsg::waveout, playmsg::waveoutcap);
        return false;
    }
    waveopen = true;
    return true;
}

// From the next buffer on, the frames read go through the stretcher.
void Cplayer::stretchwave() {
    // An existing stretcher only gets the new key and speed. A new one starts at the file's cursor
    // and at outframes, so its mapping from output frames back to file frames continues from what
    // was already sent.
    if (!wave) return;
    if (str) {
        str->set(key, speed / 100.0);
        return;
    }
    str = std::make_unique<Cstretch>(wave->getrate(), key, speed / 100.0, wave->getcursor(), outframes);
}

// Without a stretcher, the frames sent equal the cursor's advance over the refill; with one, its
// refill returns the count.
void Cplayer::refill() {
    if (!str) {
        const int64_t at = wave->getcursor();
        wave->worefill();
        outframes += wave->getcursor() - at;
        return;
    }
    outframes += str->refill(*wave);
}

double Cplayer::heard() const {
    if (state == plplaying && wavemode && waveopen && wave && wave->getrate()) {
        // Worked example without a stretcher: wavestart 10e6 µs and 22050 frames played at 44100
        // Hz give 10.5e6 µs. With a stretcher, the played output frames are mapped back to a file
        // frame instead.
        if (str) return str->srcframe(wave->woplayed()) * 1e6 / wave->getrate();
        return wavestart + double(wave->woplayed()) * 1e6 / wave->getrate();
    }
    if (state == plplaying && !wavemode) {
        // The output's buffer holds what was sent last: that much of the song is not heard yet.
        const double lag = song ? song->midlatency() * 1e6 * speed / 100.0 : 0;
        const double p = sp.position();
        // The result never falls below the start of this play-back. Worked example: from 30e6, p
        // 30.1e6 and a lag of 0.2e6 give max(29.9e6, 30e6) = 30e6.
        return std::max(p - lag, std::min(p, from));
    }
    return position;
}

void Cplayer::onwave(int what) {
    if (!wave || !waveopen) return;
    switch (static_cast<plat::note>(what)) {
    // The first refill primes the device once it opens.
    case plat::note::wom_open:
        refill();
        break;
    case plat::note::wom_done:
        // A lost device is handled before any refill, since nothing more can be sent to it.
        if (wave->wolost() && state == plplaying) {
            outlost();
            break;
        }
        if (state == plplaying) {
            if (str)
                position = wave->getrate() ? str->srcframe(outframes) * 1e6 / wave->getrate() : 0;
            else
                position = wave->getrate() ? double(wave->getcursor()) * 1e6 / wave->getrate() : 0;
            if (lis) lis->moved();
        }
        refill();
        // End of file means a rewind to 0 through endwave. A paused play-back is not ended here.
        if (wave->wodone() && state != plpaused) endwave();
        break;
    default:
        break;
    }
}

// The output went away while playing: stopped where it was, and said.
void Cplayer::outlost() {
    // The device name comes from the list at the chosen index; -1 or an index past the list keeps
    // the default name.
    std::string name = plat::defaultdevname;
    const int d = wavemode ? waveout : midiout;
    auto l = wavemode ? plat::waveoutdevs() : plat::midioutdevs();
    if (d >= 0 && size_t(d) < l.size()) name = l[size_t(d)].name;
    lostmsg = "sound output lost (" + name + ")";
    // heard() is read before stop(), because stop() zeroes the position; the clamp then restores
    // it within the song.
    const double at = heard();
    stop();
    position = std::clamp(at, 0.0, std::max(total, 0.0));
    if (lis) lis->changed();
    plat::msgbox("The " + lostmsg + "\nPlay-back stopped", playmsg::lostcap, plat::mbicon::warning);
}

void Cplayer::closewave() {
    if (!waveopen) return;
    // waveopen is cleared first, so onwave ignores any notice that arrives while the device
    // closes.
    waveopen = false;
    wave->woclose();
    wave->closerd();
    str.reset();
}

void Cplayer::endwave() {
    closewave();
    if (lis) lis->lyrclose();
    state = plstopped;
    position = 0;
    if (lis) lis->changed();
}

void Cplayer::pause() {
    if (state != plplaying) return;
    // Resuming starts at what was heard, not at the end of what the device was handed.
    double at = heard();
    state = plpaused;
    if (lis) lis->lyrclose();
    if (wavemode) {
        closewave();
    } else {
        sp.stop(true);
    }
    position = at;
    if (lis) lis->changed();
}

void Cplayer::stop() {
    // A paused play-back has nothing open, so only a playing one closes lyrics and output.
    if (state != plplaying && state != plpaused) return;
    bool was = state == plplaying;
    state = plstopped;
    if (was) {
        if (lis) lis->lyrclose();
        if (wavemode)
            closewave();
        else
            sp.stop(true);
    }
    position = 0;
    if (lis) lis->changed();
}

void Cplayer::close(bool sysclose) {
    // Only a playing state is torn down. A pause keeps its position unless sysclose asks for the
    // start.
    if (state == plplaying) {
        if (lis) lis->lyrclose();
        if (wavemode) {
            closewave();
        } else {
            state = plstopped;
            sp.stop(true);
        }
    }
    if (sysclose) position = 0;
}

// Worked example: bar 5000 with total 200e6 µs seeks to 100e6 µs. Bars outside 0..10000 are
// clamped first.
void Cplayer::seekbar(int bar) { seek(std::clamp(bar, 0, 10000) * total * 0.0001); }

// Ignored while playing and with no file loaded (plnone).
void Cplayer::seek(double us) {
    if (state != plstopped && state != plpaused) return;
    position = std::clamp(us, 0.0, std::max(total, 0.0));
    if (lis) lis->changed();
}

void Cplayer::setguide(int g) {
    guide = g;
    // Only a song being played or paused gets the new guide at once; otherwise it is used at the
    // next start.
    if (song && !wavemode && (state == plplaying || state == plpaused))
        sp.setguide(g != guideon ? guidechan(*song, melody) : -1, g);
}

bool Cplayer::setkey(int k) {
    k = std::clamp(k, minkey, maxkey);
    if (k == key) return false;
    key = k;
    if (state == plplaying && !wavemode) sp.setkey(k);
    // A WAVE file that is playing gets a new or retuned stretcher, which takes effect from the
    // next buffer.
    if (state == plplaying && wavemode && waveopen) stretchwave();
    if (lis) lis->changed();
    return true;
}

bool Cplayer::setspeed(int p) {
    p = std::clamp(p, minspeed, maxspeed);
    if (p == speed) return false;
    speed = p;
    if (state == plplaying && !wavemode) sp.setspeed(p / 100.0);
    if (state == plplaying && wavemode && waveopen) stretchwave();
    if (lis) lis->changed();
    return true;
}

std::string Cplayer::timetext() const {
    if (state == plnone) return "No file loaded";
    static const char* const words[] = {"", "Stopped   ", "Playing   ", "Paused    "};
    // Times are shown as heard at the chosen speed. Worked example: at speed 50 the factor is 2,
    // so 60 s of the song shows as 02:00.
    const double f = 100.0 / speed;
    auto secs = [f](double us) { return us > 0 ? static_cast<unsigned>(us * f / 1e6) : 0u; };
    unsigned p = secs(state == plplaying ? heard() : position), t = secs(total);
    char b[64];
    // The state is clamped to 1..3 to index words; plnone already returned above.
    std::snprintf(b, sizeof b, "%s%02u:%02u / %02u:%02u", words[std::clamp(state, 1, 3)], p / 60, p % 60, t / 60,
                  t % 60);
    std::string r = b;
    if (key || speed != 100) {
        std::snprintf(b, sizeof b, "  key %+d  tempo %d %%", key, speed);
        r += b;
    }
    return r;
}

int Cplayer::barpos() const {
    if (!(total > 0)) return 0;
    double p = state == plplaying ? heard() : position;
    // Worked example: 30e6 µs of a 120e6 µs song gives 2500. A total of zero or less gives 0.
    return std::clamp(static_cast<int>(std::floor(p * 10000.0 / total)), 0, 10000);
}

// The loop's notices come with its lock held, maybe on the timer's thread: only posts here.
void Cplayer::onwait() {
    // movepend merges notices. While one posted call is pending, later notices are dropped. The
    // flag is cleared when the call runs, so the next notice posts again.
    if (movepend.exchange(true)) return;
    post([this] {
        movepend.store(false);
        // The song loop does not report a lost MIDI device itself, so each move notice checks for
        // one.
        if (state == plplaying && !wavemode && song && song->midgone()) {
            outlost();
            return;
        }
        if (state == plplaying && !wavemode && lis) lis->moved();
    });
}

void Cplayer::onsyll(const Cevnode* node) {
    // gen is read on the loop's thread, so a syllable of a play-back that has since been replaced
    // or stopped never reaches the lyrics.
    unsigned g = gen.load();
    post([this, node, g] {
        if (g == gen && state == plplaying && lis) lis->lyrsyll(node);
    });
}

void Cplayer::onend() {
    unsigned g = gen.load();
    post([this, g] {
        // Only a song that is still playing in the same play-back ends here. A WAVE file ends
        // through onwave instead.
        if (g != gen || state != plplaying || wavemode) return;
        state = plstopped;
        position = 0;
        if (lis) lis->lyrclose();
        if (lis) lis->changed();
    });
}

void Cplayer::onclose() {
    // Only a stopped player rewinds, so a pause keeps its position when the output closes.
    if (state == plstopped) position = 0;
    if (lis) lis->changed();
}
