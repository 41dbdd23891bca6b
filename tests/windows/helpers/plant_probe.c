/* A library that the Windows library tests copy to the folders the loader may search. */
__declspec(dllexport) int PlantedProbe(void) { return 42; }
