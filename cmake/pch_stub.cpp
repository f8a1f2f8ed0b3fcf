// The source of the targets that own the shared precompiled headers (see OrvaneTargets.cmake).
int orvane_pch_stub();
int orvane_pch_stub() { return 0; }
