// The end of a run (vekMuxDone, and vekMuxFree after it): the inputs' last data is written,
// the title finished and the container closed; then the titles and their streams go.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/l2_api.h"
#include "mux/mux_instance.h"
#include "mux/mux_stages.h"

int32_t mux_done(vek_mux_instance* m, int32_t abort) {
  int32_t result = 0;
  bool remove_output = false;
  if (m->container != nullptr) {
    // After the output failed, nothing more can be written to it.
    if (abort == 0 && !m->output_failed) {
      if (mux_end_inputs_at_done(m) != 0) result = 1;
    }
    // A container on which no title was ever started has nothing to finish.
    if (m->container->titleCount > 0) mux_warn_chapters_past_end(m, m->writing_title);
    errno = 0;
    const QuorError finished = m->container->titleCount > 0 ? L2FinishTitle(m->container) : QUOR_OK;
    if (finished != QUOR_OK) {
      mux_output_error(m, "Could not finish title", finished);
      result = 1;
    }
    errno = 0;
    const QuorError closed = L2CloseContainer(m->container);
    if (closed != QUOR_OK) {
      mux_output_error(m, "Could not close container", closed);
      result = 1;
    }
    m->container = nullptr;
    m->queue_title = nullptr;
    // No track header was ever written: the output holds no track. A file of that kind is of
    // no use to anyone, so file mode removes it; the host's own output is left to the host.
    // A failure to finish or close the output has been reported already, and so has the
    // failure that stopped the run (or the host stopped it): the output's emptiness is no
    // fault of its own then, and the host is only told that the file is gone. So is a file of
    // a stopped run whose tracks never got a block: a Segment without a Cluster is a file the
    // readers refuse.
    const bool stopped = m->failed || abort != 0;
    if (m->tracks_added == 0 || (stopped && m->blocks_added == 0)) {
      remove_output = m->file_mode && m->output_name != nullptr;
      if (!m->output_failed && stopped && remove_output) {
        mux_warning(m, "Nothing was written before the run stopped: '%s' is removed.",
                    m->output_name);
      } else if (!m->output_failed && !stopped && remove_output) {
        mux_error(m, "No stream was written: '%s' would hold no track and is removed.",
                  m->output_name);
      } else if (!m->output_failed && !stopped) {
        mux_error(m, "No stream was written: the output holds no track.");
      }
    }
  }
  if (remove_output) ::unlink(m->output_name);
  if (m->output_watch != 0) {
    // A file whose last name went away while the run wrote it (its folder removed, say) is
    // gone with the run: that is no output.
    struct stat st;
    if (!remove_output && ::fstat(m->output_watch - 1, &st) == 0 && st.st_nlink == 0) {
      mux_error(m, "The output '%s' no longer exists: it was removed while the run wrote it.",
                m->output_name);
      result = 1;
    }
    ::close(m->output_watch - 1);
    m->output_watch = 0;
  }
  if (m->output_failed) result = 1;
  mux_free(m, m->output_name);
  m->output_name = nullptr;
  m->output_failed = 0;
  mux_free(m, m->block_buffer);
  m->block_buffer = nullptr;
  m->block_buffer_size = 0;
  m->mem_context = nullptr;

  mux_destroy_titles(m);
  m->output_stream = nullptr;
  m->wanted_kind = 0;
  m->wanted_stream = 0;

  m->file_mode = 0;
  m->initialized = 0;
  m->started = 0;
  m->failed = 0;
  return result;
}

void mux_instance_free(vek_mux_instance* m) {
  mux_done(m, 0);
  MutexDestroy(&m->mutex);
  m->free_ex(m->host_context, m);
}
