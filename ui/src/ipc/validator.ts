// The schema validator for native replies: objects, arrays, texts, numbers, booleans,
// enumerations, unions and the null/absent markers the wire schemas need. It collects every
// problem with its path, and its failure texts read like "✖ Invalid input: expected string,
// received undefined\n  → at site.name". It builds no code at run time (the page's policy
// forbids eval).

type Path = (string | number)[];

export interface Issue {
  code: string;
  path: Path;
  message: string;
  [detail: string]: unknown;
}

export class ValidationError extends Error {
  readonly issues: Issue[];
  constructor(issues: Issue[]) {
    super(JSON.stringify(issues, null, 2));
    this.name = "ValidationError";
    this.issues = issues;
  }
}

export type SafeParseResult<T> = { success: true; data: T; error?: undefined } | { success: false; error: ValidationError; data?: undefined };

// An issue that leaves the value's type intact (a text that misses its pattern): a union
// settles on the one option that fails only so.
const soft = new WeakSet<Issue>();

type Run<T> = (input: unknown, issues: Issue[]) => T;

export class Schema<T> {
  declare readonly _output: T;
  /** Whether an object may lack the key. */
  readonly absentOk: boolean;
  readonly run: Run<T>;
  constructor(run: Run<T>, absentOk = false) {
    this.run = run;
    this.absentOk = absentOk;
  }
  safeParse(input: unknown): SafeParseResult<T> {
    const issues: Issue[] = [];
    const data = this.run(input, issues);
    return issues.length ? { success: false, error: new ValidationError(issues) } : { success: true, data };
  }
  parse(input: unknown): T {
    const r = this.safeParse(input);
    if (!r.success) throw r.error;
    return r.data;
  }
  nullable(): Schema<T | null> {
    return new Schema((input, issues) => (input === null ? null : this.run(input, issues)), this.absentOk);
  }
  optional(): Optional<T | undefined> {
    return new Schema((input, issues) => (input === undefined ? undefined : this.run(input, issues)), true) as Optional<T | undefined>;
  }
  nullish(): Optional<T | null | undefined> {
    return this.nullable().optional();
  }
}

export type Optional<T> = Schema<T> & { readonly _absent: true };
export type Infer<S> = S extends Schema<infer T> ? T : never;
export type { Infer as infer };

function received(input: unknown): string {
  if (typeof input === "number") return Number.isNaN(input) ? "NaN" : Number.isFinite(input) ? "number" : String(input);
  if (input === null) return "null";
  if (Array.isArray(input)) return "array";
  return typeof input;
}

const show = (v: unknown) => (typeof v === "string" ? `"${v}"` : String(v));

function typeIssue(expected: string, input: unknown, extra: Record<string, unknown> = {}): Issue {
  return { expected, code: "invalid_type", ...extra, path: [], message: `Invalid input: expected ${expected}, received ${received(input)}` };
}

// Puts the issues from index `from` on under `key`. Collected in place: a reply of many rows
// would otherwise make a list for every field it checks.
function under(key: string | number, issues: Issue[], from: number): void {
  for (let i = from; i < issues.length; i++) issues[i].path.unshift(key);
}

const primitive = <T>(expected: string, ok: (v: unknown) => boolean) =>
  new Schema<T>((input, issues) => {
    if (!ok(input)) issues.push(typeIssue(expected, input));
    return input as T;
  });

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

class Text extends Schema<string> {
  constructor(private readonly patterns: { re: RegExp; message?: string }[] = []) {
    super((input, issues) => {
      if (typeof input !== "string") {
        issues.push(typeIssue("string", input));
        return input as string;
      }
      // Indexed loops here and below: a reply of many rows runs these a few thousand times, mostly
      // before the engine has compiled them, and an iterator per run is then what costs.
      const patterns = this.patterns;
      for (let i = 0; i < patterns.length; i++) {
        const { re, message } = patterns[i];
        if (re.test(input)) continue;
        const issue: Issue = {
          origin: "string",
          code: "invalid_format",
          format: "regex",
          pattern: String(re),
          path: [],
          message: message ?? `Invalid string: must match pattern ${re}`,
        };
        soft.add(issue);
        issues.push(issue);
      }
      return input;
    });
  }
  regex(re: RegExp, options?: { message?: string }): Text {
    return new Text([...this.patterns, { re, message: options?.message }]);
  }
}

export const string = (): Text => new Text();
export const number = (): Schema<number> =>
  new Schema((input, issues) => {
    if (typeof input === "number" && Number.isFinite(input)) return input;
    const extra = typeof input === "number" ? { received: Number.isNaN(input) ? "NaN" : "Infinity" } : {};
    issues.push(typeIssue("number", input, extra));
    return input as number;
  });
export const boolean = (): Schema<boolean> => primitive("boolean", (v) => typeof v === "boolean");

function oneOf<T>(values: readonly T[]): Schema<T> {
  return new Schema((input, issues) => {
    if (!values.includes(input as T)) {
      issues.push({
        code: "invalid_value",
        values: [...values],
        path: [],
        message:
          values.length === 1 ? `Invalid input: expected ${show(values[0])}` : `Invalid option: expected one of ${values.map(show).join("|")}`,
      });
    }
    return input as T;
  });
}

export const enum_ = <const T extends readonly string[]>(values: T): Schema<T[number]> & { options: T } =>
  Object.assign(oneOf<T[number]>(values), { options: values });
export { enum_ as enum };
export const literal = <const T extends string | number | boolean>(value: T): Schema<T> & { value: T } =>
  Object.assign(oneOf([value]), { value });

export function array<T>(item: Schema<T>): Schema<T[]> {
  return new Schema((input, issues) => {
    if (!Array.isArray(input)) {
      issues.push(typeIssue("array", input));
      return input as T[];
    }
    const out: T[] = new Array(input.length);
    for (let i = 0; i < input.length; i++) {
      const from = issues.length;
      out[i] = item.run(input[i], issues);
      if (issues.length > from) under(i, issues, from);
    }
    return out;
  });
}

type Shape = Record<string, Schema<unknown>>;
type Flatten<T> = { [K in keyof T]: T[K] } & {};
type ObjectOut<S extends Shape> = Flatten<
  { [K in keyof S as S[K] extends Optional<unknown> ? never : K]: Infer<S[K]> } & {
    [K in keyof S as S[K] extends Optional<unknown> ? K : never]?: Infer<S[K]>;
  }
>;

export class ObjectSchema<S extends Shape> extends Schema<ObjectOut<S>> {
  readonly shape: S;
  constructor(shape: S) {
    const keys = Object.keys(shape);
    const schemas = keys.map((k) => shape[k]);
    // Keys the shape does not list are left out of the copy.
    super((input, issues) => {
      if (!isObject(input)) {
        issues.push(typeIssue("object", input));
        return input as ObjectOut<S>;
      }
      const out: Record<string, unknown> = {};
      for (let k = 0; k < keys.length; k++) {
        const key = keys[k];
        const schema = schemas[k];
        const present = key in input;
        if (!present && schema.absentOk) continue;
        const from = issues.length;
        const value = schema.run(input[key], issues);
        if (issues.length > from) under(key, issues, from);
        if (value !== undefined || present) out[key] = value;
      }
      return out as ObjectOut<S>;
    });
    this.shape = shape;
  }
}

export const object = <S extends Shape>(shape: S): ObjectSchema<S> => new ObjectSchema(shape);

export function union<const O extends readonly Schema<unknown>[]>(options: O): Schema<Infer<O[number]>> {
  return new Schema((input, issues) => {
    const tried: Issue[][] = [];
    for (const option of options) {
      const own: Issue[] = [];
      const value = option.run(input, own);
      if (!own.length) return value as Infer<O[number]>;
      tried.push(own);
    }
    const typed = tried.filter((own) => own.every((i) => soft.has(i)));
    if (typed.length === 1) {
      issues.push(...typed[0]);
      return input as Infer<O[number]>;
    }
    issues.push({ code: "invalid_union", errors: tried, path: [], message: "Invalid input" });
    return input as Infer<O[number]>;
  });
}

export function discriminatedUnion<K extends string, const O extends readonly ObjectSchema<Shape>[]>(
  key: K,
  options: O,
): Schema<Infer<O[number]>> {
  const byTag = new Map<unknown, ObjectSchema<Shape>>();
  for (const option of options) {
    const tag = option.shape[key] as Schema<unknown> & { value?: unknown; options?: readonly unknown[] };
    for (const v of tag.options ?? [tag.value]) byTag.set(v, option);
  }
  return new Schema((input, issues) => {
    if (!isObject(input)) {
      issues.push(typeIssue("object", input));
      return input as Infer<O[number]>;
    }
    const option = byTag.get(input[key]);
    if (option) return option.run(input, issues) as Infer<O[number]>;
    const tags = [...byTag.keys()];
    issues.push({
      code: "invalid_union",
      errors: [],
      note: "No matching discriminator",
      discriminator: key,
      options: tags,
      path: [key],
      message: `Invalid discriminator value. Expected ${tags.map((t) => `'${t}'`).join(" | ")}`,
    });
    return input as Infer<O[number]>;
  });
}

function dotPath(path: Path): string {
  let out = "";
  for (const seg of path) {
    if (typeof seg === "number") out += `[${seg}]`;
    else if (/[^\w$]/.test(seg)) out += `[${JSON.stringify(seg)}]`;
    else out += (out ? "." : "") + seg;
  }
  return out;
}

/** One line per problem, shallow paths first, each followed by where it is. */
export function prettifyError(error: ValidationError): string {
  const lines: string[] = [];
  for (const issue of [...error.issues].sort((a, b) => a.path.length - b.path.length)) {
    lines.push(`✖ ${issue.message}`);
    if (issue.path.length) lines.push(`  → at ${dotPath(issue.path)}`);
  }
  return lines.join("\n");
}
