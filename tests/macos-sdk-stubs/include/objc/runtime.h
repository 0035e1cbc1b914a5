// The runtime types and calls that GNUstep's headers name, declared for ARC. The compiler's own
// runtime header reaches into object layouts inline, which ARC forbids.
#pragma once

#include <objc/objc.h>

typedef struct objc_method* Method;
typedef struct objc_ivar* Ivar;
typedef struct objc_property* objc_property_t;
struct objc_method_description {
  SEL name;
  char* types;
};

#ifdef __cplusplus
extern "C" {
#endif
Class object_getClass(id object);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
BOOL class_isMetaClass(Class cls);
const char* sel_getName(SEL selector);
#ifdef __cplusplus
}
#endif
