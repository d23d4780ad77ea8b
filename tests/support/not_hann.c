/* A dynamic library without Hann, for the loader's error path. */
#if defined(_WIN32)
__declspec(dllexport)
#endif
int NotHann(void) { return 0; }
