// Entry point of the Windows DLL. The library is linked without the C runtime's
// start-up code, so loading and unloading it run nothing but this return.
extern "C" int __stdcall HannDllEntry(void*, unsigned long, void*) { return 1; }
