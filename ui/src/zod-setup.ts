// Must be the entry's first import: zod decides on its compiled parsers when a
// schema is built, and the page's policy forbids eval/new Function.
import { z } from "zod";

z.config({ jitless: true });
