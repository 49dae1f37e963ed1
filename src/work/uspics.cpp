#include "work/uspics.h"

#include "video/canvas.h"
#include "video/picture.h"
#include "video/titlepic.h"

bool writeuspics(const std::string& folder, const std::string& name, const std::string& title,
                 const std::string& artist, Clyrcols cols, const std::string& picture, Cuspics& out,
                 std::string& err) {
    if (cols.edgew < 0) cols.edgew = 2;
    std::shared_ptr<Ccanvas> back;
    if (!picture.empty() && !(back = loadcover(picture, 1280, 720, err))) return false;
    if (!back) {
        back = std::make_shared<Ccanvas>(1280, 720);
        back->fill(Crect{0, 0, 1280, 720}, cols.back);
    }
    out.cover = name + " [CO].png";
    out.background = name + " [BG].png";
    return savepng(*titlepicture(512, 512, title, artist, cols), folder + "/" + out.cover, err) &&
           savepng(*back, folder + "/" + out.background, err);
}
