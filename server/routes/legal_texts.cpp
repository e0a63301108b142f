/*
 * Holds the service's legal pages as fixed triples of path, title and HTML body, built once and
 * shared by reference. The bodies are already markup, so they must be served as given and not
 * escaped again. The business page links to /privacy, so that link depends on the /privacy entry
 * keeping its path. Changing a text here changes what every page shows.
 */
#include <vector>

#include "routes/legal_texts.h"

namespace qb {

// Every call returns the same vector, with the entries in the order they are written below.
const std::vector<LegalText>& legal_texts() {
  // A function-local static is built on the first call, initialised thread-safely as the language
  // guarantees, and kept until the program exits, so the returned reference stays valid.
  static const std::vector<LegalText> texts = {
      {"/privacy", "Privacy",
       "<h1>Privacy</h1>"
       "<p>Quillbin has no accounts and no passwords. Each device makes its own key; this service "
       "knows a device only by the public half of that key.</p>"
       "<p>What this service stores, and only to run Quillbin for you:</p><ul>"
       "<li>your devices: their public keys, the names they give themselves, their role (device "
       "or AI agent) and when each was last seen;</li>"
       "<li>the name you chose for live rooms, and your plan;</li>"
       "<li>the cartridges you upload or copy, with their versions, and when you last opened "
       "each;</li>"
       "<li>what your cartridges save and sync between your devices;</li>"
       "<li>the people you blocked;</li>"
       "<li>for five minutes, a random number from each request, so nobody can replay it.</li>"
       "</ul><p>Its log records each request's method, address, status and duration, without your "
       "IP address. There is no tracking and no advertising, and nothing is sold or shared.</p>"
       "<p>A cartridge that nobody opens for about six months leaves the cloud. \"Delete "
       "everything\" in the app removes what is stored about you; copies other people took of your "
       "cartridges are theirs.</p>"},
      {"/terms", "Terms",
       "<h1>Terms</h1>"
       "<p>Quillbin keeps your cartridges and their data in step across your devices and lets you "
       "share copies. Use it for things that are yours to share.</p>"
       "<p>Cartridges must not scam people, harm them, show sexual content involving minors, "
       "spread hate, or break the law. A cartridge that breaks these rules can be removed after a "
       "report; it then no longer opens for anyone, copies and share links included, and its "
       "owner sees why.</p>"
       "<p>The service is offered as it is, without guarantees; keep a copy of anything you can't "
       "lose (\"Download my data\" in the app).</p>"},
      {"/processors", "Processors",
       "<h1>Processors</h1>"
       "<p>This Quillbin service runs on its operator's own server and keeps its data in its own "
       "database there. No other company receives your data from it.</p>"
       "<p>If the operator uses a hosting company, that company stores the server's disks and "
       "nothing more.</p>"},
      {"/dpa", "For businesses",
       "<h1>For businesses (data processing)</h1>"
       "<p>When a business uses Quillbin, the operator of this service processes the data listed "
       "under <a href=\"/privacy\">Privacy</a> only to provide the service, on the business's "
       "instructions, kept confidential, secured against unauthorised access, and deleted on "
       "request or when the business stops using the service.</p>"
       "<p>Write to the operator for a signed agreement.</p>"},
      {"/imprint", "Company",
       "<h1>Company</h1>"
       "<p>This Quillbin service is run by its operator, the person or organisation that "
       "installed it on this address. Anyone can run their own; the software is the same.</p>"},
  };
  return texts;
}

}  // namespace qb
