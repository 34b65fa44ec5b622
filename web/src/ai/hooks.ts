// Hooks of the AI client. Until explanations and reviews exist, asking for
// one opens nothing and no review ever finishes.

export function useExplain(): (path: string) => void {
  return explainNothing;
}

function explainNothing(_path: string): void {}

export function useReviewCount(): number | null {
  return null;
}

export function useResetReview(): () => void {
  return resetNothing;
}

function resetNothing(): void {}
