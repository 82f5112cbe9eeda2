// The folder of one worker's job files, made for that worker beneath its
// "../tmp". The tmp folder and the job folder are held open while the
// worker runs, so that removal acts on the very folder made here: whatever
// else stands at its name by then is left alone.
#pragma once

#include <string>

namespace vendrax {

class job_folder {
 public:
  job_folder() = default;
  ~job_folder();
  job_folder(const job_folder&) = delete;
  job_folder& operator=(const job_folder&) = delete;

  // Makes "job<N>_" and six random characters beneath tmp (made, mode 0770,
  // when missing), mode 0700, where no name stands yet.
  bool make(const std::string& tmp, int job);

  // The folder as the worker, running in its own folder, names it.
  std::string workerPath() const { return "../tmp/" + name_; }

  // Removes the folder with everything in it, when it still stands at its
  // name (the worker may have removed it already).
  void remove();

 private:
  int tmp_ = -1;
  int folder_ = -1;
  std::string name_;
};

}  // namespace vendrax
