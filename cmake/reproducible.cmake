# The checkout's folders leave no trace in the debug information, and so in
# each ELF file's build ID: sources are named relative to the project, as
# dpkg-buildflags' fixfilepath does. GCC takes the last mapping that fits,
# and the build folder lies inside the project: its own comes last.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
