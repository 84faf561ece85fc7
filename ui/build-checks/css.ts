// A small CSS reader for the checks on the page's own style sheets and on the shipped bundle.

export interface Rule {
  prelude: string;
  declarations: Map<string, string>;
  children: Rule[];
}

export interface PlacedRule {
  rule: Rule;
  /** Preludes of the enclosing rules, outermost first (at-rules, parent selectors). */
  context: string[];
}

function addDeclarations(rule: Rule, source: string): void {
  for (const part of source.split(';')) {
    const colon = part.indexOf(':');
    if (colon > 0) {
      rule.declarations.set(part.slice(0, colon).trim().toLowerCase(), part.slice(colon + 1).trim());
    }
  }
}

/** Rules with their prelude, declarations and nested rules. Enough for our sheets: no braces in strings. */
export function parseRules(css: string): Rule[] {
  const top: Rule = { prelude: '', declarations: new Map(), children: [] };
  const stack = [top];
  let text = '';
  for (const char of css.replace(/\/\*[\s\S]*?\*\//g, '')) {
    const current = stack[stack.length - 1];
    if (!current) throw new Error('unbalanced braces');
    if (char === '{') {
      // Text before a nested block: declarations of the enclosing rule, then the new rule's prelude.
      const boundary = text.lastIndexOf(';');
      addDeclarations(current, text.slice(0, boundary + 1));
      const rule: Rule = { prelude: text.slice(boundary + 1).trim(), declarations: new Map(), children: [] };
      current.children.push(rule);
      stack.push(rule);
      text = '';
    } else if (char === '}') {
      addDeclarations(current, text);
      stack.pop();
      text = '';
    } else {
      text += char;
    }
  }
  if (stack.length !== 1) throw new Error('unbalanced braces');
  return top.children;
}

export function* allRules(rules: Rule[], context: string[] = []): Generator<PlacedRule> {
  for (const rule of rules) {
    yield { rule, context };
    yield* allRules(rule.children, [...context, rule.prelude]);
  }
}

export const selectorsOf = (rule: Rule) => rule.prelude.split(',').map((selector) => selector.trim());

/** Every place an animation is declared to repeat without end, as "where: property: value". */
export function endlessAnimations(css: string): string[] {
  const found: string[] = [];
  for (const { rule, context } of allRules(parseRules(css))) {
    for (const name of ['animation', 'animation-iteration-count']) {
      const value = rule.declarations.get(name);
      if (value !== undefined && /\binfinite\b/i.test(value)) {
        found.push(`${[...context, rule.prelude].join(' > ')}: ${name}: ${value}`);
      }
    }
  }
  return found;
}
