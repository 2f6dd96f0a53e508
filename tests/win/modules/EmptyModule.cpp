// A library with none of the exports the host looks for.
extern "C" int SomethingElse() { return 1; }
