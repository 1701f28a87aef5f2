/*
 * Carries out the parts of the component layer that need no template: copying text out of a
 * string, attaching an object to its instance, answering version and close requests, and turning
 * exceptions into status codes.
 */
#include "ComponentBase.h"

#include <cstring>
#include <stdexcept>

std::mutex ComponentInitLocker::sComponentOpenMutex;

bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                        CFStringEncoding encoding) {
    if (string == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8) return false;
    const std::size_t length = std::strlen(string->utf8);
    // Equality fails too, because the terminator needs a byte: 4 bytes of text need a buffer of 5.
    if (bufferSize <= 0 || length >= static_cast<std::size_t>(bufferSize)) return false;
    std::memcpy(buffer, string->utf8, length + 1);
    return true;
}

void SetComponentInstanceStorage(ComponentInstance instance, void* storage) {
    if (instance == nullptr) throw static_cast<OSStatus>(badComponentInstance);
    instance->storage = storage;
}

OSStatus StatusOfCurrentException() {
    try {
        // Rethrows the exception in flight so that the handlers below can sort it by type.
        throw;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (OSStatus status) {
        // Handlers do not convert between integer types, so OSStatus and OSErr each need their
        // own.
        return status;
    } catch (OSErr error) {
        return static_cast<OSStatus>(error);
    } catch (...) {
        return -1;
    }
}

OSStatus ComponentBase::ComponentEntryDispatch(ComponentParameters* params, ComponentBase* object) {
    if (object == nullptr) return badComponentInstance;
    switch (params->what) {
    case kComponentVersionSelect:
        return object->Version();
    case kComponentCloseSelect:
        // Runs while the object is still whole, as virtual calls made from the base destructor
        // would no longer reach derived overrides.
        object->PreDestructor();
        delete object;
        return noErr;
    default:
        return badComponentSelector;
    }
}
