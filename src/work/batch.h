// A whole library at once: which songs a batch makes, into which files, and its report. The songs'
// work itself is done by worker processes (batchsong.h) that the runner (batchrun.h) drives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Cbatchsong;

// One kind of output. A maker writes the song's output into tmpout (inside the song's temporary
// folder, extension included); the worker moves it to its place when it is complete. It returns
// false with why filled when it could not.
struct Cbatchfmt {
    const char* name;  // as given to --to
    const char* ext;   // of the output file
    bool (*make)(Cbatchsong& song, const std::string& tmpout, std::string& why);
    const char* help;  // one line for the usage
    bool wave;         // starts from the rendered song (the lyric exports do not)
    const char* ext2;  // a second file the maker writes beside tmpout (an MP3+G pair's MP3), or null
    const char* ext3 = nullptr;  // and further ones (an UltraStar folder's pictures)
    const char* ext4 = nullptr;
    // The one of ext..ext4 that path ends with (the longest), or ext.
    const char* suffix(const std::string& path) const;
};
// Every format, in the order a song's outputs are made (the WAVE first: the others start from it).
const std::vector<Cbatchfmt>& batchformats();
// -1 when there is no such format.
int findformat(const std::string& name);

// Is this file one of the songs a folder is searched for (.kar, .mid, .midi, .lrc, .ass, .ssa, MP3+G
// .zip and .cdg, UltraStar .txt, any case)?
bool issongname(const std::string& name);
bool issongfile(const std::string& path);

struct Cbatchout {
    int fmt = 0;       // index into batchformats()
    std::string path;  // where the finished file goes
    bool fresh = false;  // exists complete and newer than the song: skipped without --force
};

struct Cbatchitem {
    enum state { pending, running, ok, skipped, failed, stopped };
    std::string song;
    uint64_t size = 0;
    std::vector<Cbatchout> outs;
    std::string tmpdir;  // the song's temporary folder, beside its outputs
    state st = pending;
    double secs = 0;
    int pct = 0;
    std::string msg;
    bool tomake() const;  // any output that is not fresh
};

// What a plan is made from. ins: songs, folders (searched recursively) and @list files.
struct Cbatchplan {
    std::vector<std::string> ins;
    std::string outdir;
    std::vector<int> fmts;
    bool force = false;
    int shard = 1, shards = 1;  // the shard-th of shards shares (1-based)
};

// The songs of a plan, largest first (then by path), with their outputs mirrored under outdir and
// whether each is fresh. False with why when an input is missing or unreadable; an entry of an
// @list that is missing is no reason to stop: it becomes a failed item with no outputs (its message
// says why). Songs that share an output name (a.kar and a.mid) keep their extension in it.
bool planbatch(const Cbatchplan& p, std::vector<Cbatchitem>& items, std::string& why);
// Which songs of a size-sorted list fall to share k (1-based) of n: each song in turn goes to the
// share with the fewest bytes so far (the lowest number on a tie), so every machine gets the same.
std::vector<bool> shardof(const std::vector<uint64_t>& sizes, int k, int n);
// "K/N" with 1 <= K <= N.
bool parseshard(const std::string& s, int& k, int& n);

// An existing output that is complete (a WAVE's header matches its size) and not older than the song.
bool outfresh(const std::string& out, const std::string& song);

// The report: one line per song (song, outputs, status, seconds, message) after a header line,
// written under a temporary name. The message of a failed song says why; that of a song made holds
// its warnings, if any. The default name, and a shard's.
std::string reportname(const std::string& outdir, int shard, int shards);
bool writereport(const std::string& path, const std::vector<Cbatchitem>& items, std::string& why);
const char* statename(Cbatchitem::state s);
// Joins the shard reports of outdir (canzio-batch-K-of-N.tsv) into canzio-batch.tsv. failed counts
// the songs that did not succeed (a missing shard report counts as a failure: why names it).
bool mergereports(const std::string& outdir, int& songs, int& failed, std::string& why);

// Tabs and line breaks in a field of the report or of the worker's pipe, escaped and back.
std::string escfield(const std::string& s);
std::string unescfield(const std::string& s);
std::vector<std::string> splitfields(const std::string& line);
