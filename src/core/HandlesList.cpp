/*
 * Keeps two lists in one array of links: handles in use, joined both ways from head to tail, and
 * free ones, chained through next from m_free. The handle freed last is reused first. A free
 * handle whose next is None is the first one never taken, so the array need not be filled in
 * advance.
 */
#include "core/HandlesList.h"

#include <QtCore/QtGlobal>

HandlesList::~HandlesList()
{
    qFreeAligned(m_links);
}

void HandlesList::setCapacity(unsigned short capacity)
{
    // Before the array exists only the number changes; afterwards, every handle given out becomes
    // invalid.
    m_capacity = capacity;
    if (!m_links)
        return;
    qFreeAligned(m_links);
    m_links = nullptr;
    if (capacity)
        m_links = static_cast<Link*>(qMallocAligned(sizeof(Link) * capacity, alignof(Link)));
    clear();
}

void HandlesList::clear() noexcept
{
    head = tail = None;
    m_free = 0;
    if (m_links)
        m_links[0] = Link{None, None};
}

void HandlesList::allocLinks()
{
    if (m_links || m_capacity == 0)
        return;
    m_links = static_cast<Link*>(qMallocAligned(sizeof(Link) * m_capacity, alignof(Link)));
    m_links[0] = Link{None, None};
}

unsigned short HandlesList::takeId()
{
    allocLinks();
    if (m_free == m_capacity)
        return None;
    // With capacity 3, taking 0, 1 and 2 leaves m_free at 3, which means full. Freeing 1 sets its
    // next to 3, so the following call returns 1 and the list is full again.
    const unsigned short h = m_free;
    unsigned short next = m_links[h].next;
    if (next == None) {
        // First never-used handle: the fresh ones continue right after it.
        next = (h + 1 == m_capacity) ? m_capacity : (unsigned short)(h + 1);
        if (h + 1 < m_capacity)
            m_links[h + 1].next = None;
    }
    m_free = next;
    linkFront(h);
    return h;
}

void HandlesList::linkFront(unsigned short h) noexcept
{
    m_links[h].prev = None;
    m_links[h].next = head;
    if (head != None)
        m_links[head].prev = h;
    else
        tail = h;
    head = h;
}

void HandlesList::unlink(unsigned short h) noexcept
{
    const Link l = m_links[h];
    if (l.prev != None)
        m_links[l.prev].next = l.next;
    else
        head = l.next;
    if (l.next != None)
        m_links[l.next].prev = l.prev;
    else
        tail = l.prev;
}

void HandlesList::touchId(unsigned short h) noexcept
{
    if (h == head)
        return;
    unlink(h);
    linkFront(h);
}

void HandlesList::freeId(unsigned short h) noexcept
{
    // The handle must be in use: freeing it twice would damage both lists.
    unlink(h);
    m_links[h].next = m_free;
    m_free = h;
}
