/* A shared setup library is its static pieces linked together; this file
   only gives the linker a translation unit of the library's own. */
typedef int qmx_setup_module_unit;
