/* Does nothing: it exists to carry the version (ELF note or version resource) that the build links into it. */
int main(void) { return 0; }
