// Export decoration of the SetupAssist library: undecorated C names, visible
// in the shared object (everything else is hidden), with the calling
// convention in which the callee removes the arguments where the target has
// one (32-bit x86); elsewhere there is only one convention.
#ifndef PRODUCT_SETUP_SA_EXPORT_H
#define PRODUCT_SETUP_SA_EXPORT_H

#ifndef SA_EXPORT
#define SA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef SA_API
#if defined(__i386__)
#define SA_API __attribute__((stdcall))
#else
#define SA_API
#endif
#endif

#endif  // PRODUCT_SETUP_SA_EXPORT_H
