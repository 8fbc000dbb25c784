// A shared object that offers neither registry nor unregistry.
extern "C" int noregValue() {
    return 7;
}
