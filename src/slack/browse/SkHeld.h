#pragma once

// A model handle (observer, relay, query) that knows its owner, so the
// plain function pointer it calls back finds it.

namespace SkBrowse {

template <typename Handle, typename Owner>
struct Held : Handle {
    Owner* owner = nullptr;
};

template <typename Owner, typename Handle>
Owner* ownerOf(Handle* h)
{
    return static_cast<Held<Handle, Owner>*>(h)->owner;
}

} // namespace SkBrowse
