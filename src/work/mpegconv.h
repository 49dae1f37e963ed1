// AVI to MPEG conversion through the console encoder "DIDIvova" in the program folder: the work of
// the MPEG converter dialog and of "canzio mpeg", without any toolkit.
#pragma once
#include <string>
#include <vector>

#include "work/toolconv.h"

// The overall percentage (0 to 100) that a piece of the encoder's output reports: the first '%' of
// the piece, preceded by decimal digits that follow a blank; the character after the '%' names the
// pass (low four bits 1 to 4 weigh 60, 30, 5 and 5 %; anything else means the value is overall).
// -1 when the piece reports nothing.
int mpegprogress(const char* piece);

// "%02u:%02u / %02u:%02u": the part pct of dur and dur, in whole minutes and seconds.
std::string mpegtimetext(int pct, double durus);

// The progress callback gets the overall percentage and the time text.
class Cmpegconv : public Ctoolconv {
public:
    explicit Cmpegconv(std::string progdir, progfn prog = {}, donefn done = {});
    Cmpegconv(std::string progdir, Cworklis* lis);
    // Aborts a running conversion and waits for its completion; the callbacks are not called again.
    ~Cmpegconv() override;

    static std::string program(const std::string& progdir);
    static std::vector<std::string> arguments(const std::string& avi, const std::string& mpg);

    // Checks the input (it must exist and probe as an AVI, which gives its duration), showing the
    // tool's message when it does not, then starts the encoder. False when nothing was started.
    bool start(const std::string& avi, const std::string& mpg);
    double duration() const { return durus; }

private:
    bool parse(const char* piece, int& pct, std::string& text) override;
    // Once the encoder ran, the bar ends at 100.
    void ranout() override;

    double durus = 0;
};
