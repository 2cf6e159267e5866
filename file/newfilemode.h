#pragma once
// The permission bits of the files the program makes. A file holds the data
// of another (the backup and its side files, DOOM.WAD's records; a patch set,
// the frames of a WAD), so it is open to no more people than that one: it
// takes that file's read and write bits for the group and the others, and
// the umask still applies. Its owner, the one who runs the program, keeps
// read and write, as the program opens it again to finish it. Without a
// model, new files are 0666 less the umask, as usual.

// From now on new files take the bits of the file at path (DOS path); none
// (nullptr, or a path that cannot be looked at) goes back to 0666.
void FM_NewFilesLike(const char* path);
// The mode a file made now asks for, before the umask.
unsigned FM_NewFileMode();

// The model for the life of a scope.
class NewFilesLike {
public:
    explicit NewFilesLike(const char* path) { FM_NewFilesLike(path); }
    ~NewFilesLike() { FM_NewFilesLike(nullptr); }
    NewFilesLike(const NewFilesLike&) = delete;
    NewFilesLike& operator=(const NewFilesLike&) = delete;
};
