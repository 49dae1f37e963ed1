// What a song says it is: title, artist and the rest, read the way karaoke files and hosts use them.
// Soft karaoke files give "@T" lines (first the title, then the artist, then credits); other files
// a track name, "Song by:" lines, or only their file name, which hosts read as "Artist - Title".
#pragma once
#include <string>
#include <vector>

class Cmidfil;

struct Csongtags {
    std::string title;   // never empty once read (the file name at worst)
    std::string artist;  // empty when not known
    std::string album, year, genre;
    std::vector<std::string> credits;  // sequencer, lyrics entry, copyright lines
};

Csongtags songtags(const Cmidfil& mf);

// The pieces of the tag reader, for tests.
namespace songtag {
// A line that names who made the file rather than the song ("Kar by ...", "Copyright ...").
bool iscredit(const std::string& s);
// Splits "A - B" (or "A;B") into title and artist; stem is the file name without its extension.
// False when s holds no such pair.
bool splitpair(const std::string& s, const std::string& stem, bool titlefirst, std::string& title,
               std::string& artist);
}  // namespace songtag
