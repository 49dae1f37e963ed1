// Plain lyrics as sung: lines of words, each word split into its syllables by the hyphenation
// patterns of its language (libhyphen), hyphens and "/" the user wrote kept as splits.
#pragma once
#include <string>
#include <vector>

struct Cword {
    std::vector<std::string> syls;  // as written (case and punctuation kept), without the user's "/"
};

struct Ctline {
    std::vector<Cword> words;
    bool para = false;  // a blank line comes before it
    size_t count() const;
};

// The text file as UTF-8: valid UTF-8 (a BOM dropped), UTF-16 with its BOM, the encoding named, or
// the one detected. False with one line in err for an empty file, a binary or undecodable one.
bool readlyricsfile(const std::string& path, const std::string& encoding, std::string& text, std::string& err);

// "en", "es", "de"... guessed from the letters and the commonest words of UTF-8 text; "" when
// nothing tells.
std::string guesslang(const std::string& text);
// The English name of a language code ("en" → "English"), "" when unknown.
std::string langenglish(const std::string& code);

// The patterns file of a language code ("en", "pt-BR", "de_DE"), "" when none is installed.
std::string hyphdict(const std::string& code);

class Csyllabifier {
public:
    // No patterns: every word is one syllable. With text, only the patterns that can apply to its
    // words are loaded (a large file would take seconds).
    explicit Csyllabifier(const std::string& code, const std::string& text = "");
    ~Csyllabifier();
    Csyllabifier(const Csyllabifier&) = delete;
    Csyllabifier& operator=(const Csyllabifier&) = delete;
    bool haspatterns() const { return dict != nullptr; }
    const std::string& dictpath() const { return path; }
    // One word (no spaces) into syllables whose concatenation is the word.
    std::vector<std::string> split(const std::string& word) const;
    // The lines of a text; blank lines mark paragraphs; lines with no word are left out.
    std::vector<Ctline> lines(const std::string& text) const;

private:
    void* dict = nullptr;
    std::string path, charset;
    bool english = false;
};
