// The component side of the Component Manager: the base of every component
// object, the open mutex, and the entry-point template that opens a component
// and hands every other request to its dispatcher.
#pragma once

#include <mutex>
#include <new>
#include <type_traits>

#include "AUPlatform.h"

class ComponentBase {
public:
    explicit ComponentBase(ComponentInstance inInstance) : mComponentInstance(inInstance) {}
    virtual ~ComponentBase() = default;
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    // [main-thread, once after construction]
    virtual void PostConstructor() {}
    // [main-thread, once before destruction]
    virtual void PreDestructor() {}
    // [any-thread]
    virtual ComponentResult Version() { return 0; }

    ComponentInstance GetComponentInstance() const { return mComponentInstance; }

    // Answers the version and close requests; close destroys the object.
    // [main-thread]
    static OSStatus ComponentEntryDispatch(ComponentParameters* params, ComponentBase* object);

private:
    ComponentInstance mComponentInstance;
};

// Serialises opens across the process.
class ComponentInitLocker {
public:
    ComponentInitLocker() { sComponentOpenMutex.lock(); }
    ~ComponentInitLocker() { sComponentOpenMutex.unlock(); }
    ComponentInitLocker(const ComponentInitLocker&) = delete;
    ComponentInitLocker& operator=(const ComponentInitLocker&) = delete;

    static std::mutex sComponentOpenMutex;
};

// The status for the exception being handled: bad_alloc -> memFullErr, a thrown
// OSStatus as it is, a thrown OSErr widened with its sign, anything else -1.
// Call only inside a catch block.
OSStatus StatusOfCurrentException();

// Reads the k-th argument of a request, or throws paramErr when the host
// passed fewer arguments.
template <typename T>
T RequestArgument(const ComponentParameters* params, int k) {
    if (k >= kComponentMaxParams ||
        params->paramSize < static_cast<unsigned>(k + 1) * sizeof(std::uintptr_t))
        throw static_cast<OSStatus>(paramErr);
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(params->params[k]);
    else
        return static_cast<T>(params->params[k]);
}

template <class Class>
class ComponentEntryPoint {
public:
    // [main-thread for open and close; other requests as their notes say]
    static OSStatus Dispatch(ComponentParameters* params, Class* object) {
        if (params == nullptr) return paramErr;
        try {
            if (params->what != kComponentOpenSelect)
                return Class::ComponentEntryDispatch(params, object);
            ComponentInitLocker lock;
            const ComponentInstance instance = RequestArgument<ComponentInstance>(params, 0);
            Class* created = new Class(instance);  // frees its storage itself if the constructor throws
            try {
                created->PostConstructor();
                SetComponentInstanceStorage(instance, created);
            } catch (...) {
                delete created;  // a failed open leaves nothing behind
                throw;
            }
            return noErr;
        } catch (...) {
            return StatusOfCurrentException();  // the lock was released on the way here
        }
    }
};
