#pragma once

#include <memory>
#include <utility>

// Owning pointer to one of the processor's service objects (OSC, video companion, MIDI
// mapper, geo-IP). The deleter is bound where the object is made, so code that only holds,
// tests or resets the pointer needs nothing but a declaration of the class.
template <typename T>
using ServicePtr = std::unique_ptr<T, void (*) (T*)>;

template <typename T>
ServicePtr<T> noService()
{
    return ServicePtr<T> (nullptr, nullptr);
}

template <typename T, typename... Args>
ServicePtr<T> makeService (Args&&... args)
{
    return ServicePtr<T> (new T (std::forward<Args> (args)...), [] (T* object) { delete object; });
}
