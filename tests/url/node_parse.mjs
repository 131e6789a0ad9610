// Prints how Node's WHATWG URL reads every entry of a corpus file: one JSON array, in corpus
// order, each item either {"failure": true} or the URL's components.
import { readFileSync } from 'node:fs';

const corpus = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const results = corpus.map(({ input, base }) => {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    return {
      href: u.href,
      protocol: u.protocol,
      username: u.username,
      password: u.password,
      hostname: u.hostname,
      port: u.port,
      pathname: u.pathname,
      search: u.search,
      hash: u.hash,
    };
  } catch {
    return { failure: true };
  }
});
process.stdout.write(JSON.stringify(results));
