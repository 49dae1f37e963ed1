#include "platform/midiport.h"

namespace plat {

void setsynthport(synthfactory) {}
std::unique_ptr<Cmidiport> openmidiport(int) { return nullptr; }
std::vector<midilogent> nullmidilog() { return {}; }
void clearnullmidilog() {}
void setnullsysexus(int) {}

}  // namespace plat
