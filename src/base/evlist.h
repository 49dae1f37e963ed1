// Time-ordered list of references to song events. The list owns its nodes, never the events:
// the song must outlive every list built from it.
#pragma once
#include <cstdint>

class Cmidev;

class Cevnode {
public:
    Cevnode(const Cmidev* ev, uint32_t time) : ev(ev), time(time) {}
    virtual ~Cevnode() = default;

    const Cmidev* ev;
    uint32_t time;  // tick of the event
    Cevnode* next = nullptr;
};

class Cevlist {
public:
    Cevlist() = default;
    ~Cevlist() { clear(); }
    Cevlist(const Cevlist&) = delete;
    Cevlist& operator=(const Cevlist&) = delete;
    Cevlist(Cevlist&& o) noexcept;
    Cevlist& operator=(Cevlist&& o) noexcept;

    // Inserts keeping the list ordered by time and stable (equal times keep insertion order).
    Cevnode* addnode(const Cmidev* ev, uint32_t time);
    // Takes ownership of a node made by the caller (a subclass carrying more data).
    Cevnode* addnode(Cevnode* node);
    void clear();

    Cevnode* head = nullptr;
    Cevnode* tail = nullptr;
    Cevnode* hint = nullptr;
    uint32_t count = 0;
};
