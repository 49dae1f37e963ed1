#include "base/evlist.h"

#include <utility>

Cevlist::Cevlist(Cevlist&& o) noexcept
    : head(std::exchange(o.head, nullptr)), tail(std::exchange(o.tail, nullptr)),
      hint(std::exchange(o.hint, nullptr)), count(std::exchange(o.count, 0)) {}

Cevlist& Cevlist::operator=(Cevlist&& o) noexcept {
    if (this != &o) {
        clear();
        head = std::exchange(o.head, nullptr);
        tail = std::exchange(o.tail, nullptr);
        hint = std::exchange(o.hint, nullptr);
        count = std::exchange(o.count, 0);
    }
    return *this;
}

void Cevlist::clear() {
    Cevnode* n = head;
    while (n) {
        Cevnode* nx = n->next;
        delete n;
        n = nx;
    }
    head = tail = hint = nullptr;
    count = 0;
}

Cevnode* Cevlist::addnode(const Cmidev* ev, uint32_t time) { return addnode(new Cevnode(ev, time)); }

Cevnode* Cevlist::addnode(Cevnode* node) {
    ++count;
    node->next = nullptr;
    if (!head) {
        head = tail = node;
    } else if (node->time < head->time) {
        node->next = head;
        head = node;
    } else if (node->time >= tail->time) {
        tail->next = node;
        tail = node;
    } else {
        Cevnode* p = (hint && hint->time <= node->time) ? hint : head;
        while (p->next && p->next->time <= node->time) p = p->next;
        node->next = p->next;
        p->next = node;
        if (!node->next) tail = node;
    }
    hint = node;
    return node;
}
