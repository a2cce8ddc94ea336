/*
 * Joins a free list and a usage list, so that taking, touching or freeing a handle needs no
 * search. Storage waits for the first takeId() or an explicit allocLinks().
 */
#pragma once

// Hands out 16-bit handles and keeps those in use in most-recently-used order,
// without allocating per handle. 0xFFFF means "no handle" everywhere.
class HandlesList {
public:
    static constexpr unsigned short None = 0xFFFF;

    HandlesList() noexcept = default;
    explicit HandlesList(unsigned short capacity) noexcept : m_capacity(capacity) {}
    virtual ~HandlesList();
    HandlesList(const HandlesList&) = delete;
    HandlesList& operator=(const HandlesList&) = delete;

    void setCapacity(unsigned short capacity);
    void clear() noexcept;
    void allocLinks();
    unsigned short takeId();
    void touchId(unsigned short h) noexcept;
    void freeId(unsigned short h) noexcept;
    // The free chain ends at the capacity value; a capacity of 0 is thus full from the start.
    bool isFull() const noexcept { return m_free == m_capacity; }
    unsigned short capacity() const noexcept { return m_capacity; }

    struct Link {
        unsigned short prev;
        unsigned short next;
    };

    Link* m_links = nullptr;
    // head is the most recently used handle, tail the least, so tail is the natural one to free
    // for room.
    unsigned short head = None;
    unsigned short tail = None;

private:
    void linkFront(unsigned short h) noexcept;
    void unlink(unsigned short h) noexcept;

    unsigned short m_capacity = 0;
    unsigned short m_free = 0;
};
