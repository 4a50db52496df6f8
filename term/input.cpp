#include "term/input.h"

#include "term/remote.h"

namespace brenvix {

Text PollKeyText(Visit& v) {
  Text key = v.pc.ConsoleKeyPoll();
  if (!key.empty()) return key;
  // A burst from the caller is gathered in one pass, without asking the keyboard in between.
  while (ComCharReady(v.com)) AppendText(key, CharText(ComGetChar(v.com) & 0xFF));
  return key;
}

void WaitForKey(Visit& v) {
  for (;;) {
    ComFlush(v.com);
    Text key;
    do {
      Checkpoint(v);
      key = PollKeyText(v);
    } while (key.empty());
    if (key != "\b") return;
    SendRemote(v, kEraseText);
  }
}

Text ReadChoice(Visit& v) {
  for (;;) {
    Text entered;
    ComFlush(v.com);
    for (;;) {
      Checkpoint(v);
      Text key = PollKeyText(v);
      if (key.empty()) continue;
      if (key == "\b") break;  // everything typed so far is dropped; start again
      if (key == "\r") return entered;
      if (CompareText(key, CharText(31)) > 0) {
        SendRemote(v, key);
        v.pc.ConsolePrintNoNewline(key);
        AppendText(entered, key);
      }
    }
    SendRemote(v, kEraseText);
  }
}

}  // namespace brenvix
